/*
 * Tests BuildEnvironmentManager: detecting installations from the locator's text, deriving
 * architectures, tool versions and SDK versions from folders, matching requests, parsing
 * name=value output, and running get-vcvarsall.bat. Each test builds a Machine whose bash scripts
 * read their output and exit code from text files that the test can rewrite between calls.
 * get-vcvarsall.bat also appends each argument line to runs.txt, and scriptRuns reads those lines
 * back to count launches. Detection already runs in the constructor, so tests read
 * getBuildEnvironments right after constructing the manager, or call initialize to detect again.
 * LoadedMachine prepares one 17.0 installation so that loading, caching and retrying can be
 * counted.
 */
#include "utils/Build/BuildEnvironmentManager.h"
#include "support/LogCapture.h"
#include "support/TempTree.h"
#include "utils/Build/BuildEnvironmentTexts.h"

#include <Poco/File.h>

#include <gtest/gtest.h>

#include <thread>

using namespace Quarn;
using namespace Quarn::Utils::Build;
using TestSupport::TempTree;

namespace
{
// A machine below a private tree: a locator that prints a given text, tool and
// SDK folders, and a get-vcvarsall.bat that prints a given output, exits with a
// given code and records the arguments of every run.
class Machine
{
public:
    // Starts every machine with an empty locator output that exits 0 and a vcvars output of one
    // variable, so a test only sets what it checks.
    Machine()
    {
        setVswhere("", 0);
        setVcvarsOutput("A=1\r\n", 0);
        // The script finds its data files through dirname "$0", so setVcvarsOutput takes effect on
        // the next run without rewriting the script; "$*" joins all arguments with spaces into one
        // line per run.
        std::string script =
            tree.write("opt/Quarn/bin/get-vcvarsall.bat", "#!/bin/bash\n"
                                                          "here=\"$(dirname \"$0\")\"\n"
                                                          "printf '%s\\n' \"$*\" >>\"$here/runs.txt\"\n"
                                                          "cat \"$here/output.txt\"\n"
                                                          "exit $(cat \"$here/exit.txt\")\n");
        // Without the executable bit the manager could not launch the script.
        Poco::File(script).setExecutable(true);
    }

    // The exit code is written into the script text itself, so the script is rewritten on every
    // call; "../../" from the Installer folder resolves to opt, where the text file lies.
    void setVswhere(const std::string& text, int exitCode)
    {
        tree.write("opt/vswhere-output.txt", text);
        std::string script =
            tree.write("opt/microsoft Visual Studio/Installer/vswhere.exe",
                       "#!/bin/bash\ncat \"$(dirname \"$0\")/../../vswhere-output.txt\"\nexit " +
                           std::to_string(exitCode) + "\n");
        Poco::File(script).setExecutable(true);
    }
    // Only the data files change; the script and runs.txt stay, so earlier runs are still counted.
    void setVcvarsOutput(const std::string& output, int exitCode)
    {
        tree.write("opt/Quarn/bin/output.txt", output);
        tree.write("opt/Quarn/bin/exit.txt", std::to_string(exitCode));
    }
    // Splits runs.txt at '\n', one entry per run; for example "a b\nc\n" gives {"a b", "c"}, and a
    // final piece without '\n' is dropped.
    std::vector<std::string> scriptRuns() const
    {
        std::vector<std::string> runs;
        std::string text = TempTree::read(tree.path("opt/Quarn/bin/runs.txt"));
        for (std::string::size_type start = 0, end; (end = text.find('\n', start)) != std::string::npos;
             start = end + 1)
            runs.push_back(text.substr(start, end - start));
        return runs;
    }

    // An installation folder with VC tools versions and vcvarsall.bat.
    std::string installation(const std::string& relative, const std::vector<std::string>& tools,
                             bool auxiliaryLayout = true)
    {
        for (const std::string& version : tools)
            Poco::File(tree.path(relative + "/VC/Tools/MSVC/" + version)).createDirectories();
        tree.write(relative + (auxiliaryLayout ? "/VC/Auxiliary/Build/vcvarsall.bat" : "/VC/vcvarsall.bat"),
                   "");
        return tree.path(relative);
    }
    // withUm false leaves the version folder without um; the dimensions test shows such a version
    // is not reported.
    void sdk(const std::string& version, bool withUm = true)
    {
        Poco::File(tree.path("opt/Windows Kits/10/Include/" + version + (withUm ? "/um" : "")))
            .createDirectories();
    }
    std::string bin() const { return tree.path("opt/Quarn/bin"); }

    TempTree tree;
};

// Builds one locator block of "key: value" lines with CRLF endings, closed by a blank line; an
// empty channel omits the installedChannelId line. For example, record("a", "/vs/a", "") gives
// "instanceId: a\r\ninstallationPath: /vs/a\r\ndisplayName: a\r\n\r\n".
std::string record(const std::string& instanceId, const std::string& path, const std::string& channel)
{
    std::string text = "instanceId: " + instanceId + "\r\ninstallationPath: " + path + "\r\n";
    if (!channel.empty())
        text += "installedChannelId: " + channel + "\r\n";
    return text + "displayName: " + instanceId + "\r\n\r\n";
}

// Builds a record in memory with an empty name and no variables, holding x86 and x64 for one tool
// version and SDK 10.0.22621.0, so matching can be tested without folders.
BuildEnvironmentPtr makeRecord(const std::string& version, const std::string& tools)
{
    auto environment = std::make_shared<BuildEnvironment>("", version, std::map<std::string, std::string>{});
    for (const char* architecture : {"x86", "x64"})
        environment->addDimensions(architecture, tools, "10.0.22621.0");
    return environment;
}
} // namespace

// Version 14.0 maps to a channel ending in ".0", while 16.0 to 18.0 end in ".Release"; 15.0 and
// unknown versions give "". In reverse, only the middle number of a "VisualStudio.N.x" channel
// counts, whatever the suffix.
TEST(BuildEnvironmentManager, ChannelNamesAndVersions)
{
    Machine machine;
    BuildEnvironmentManager manager(machine.bin());
    const std::vector<std::pair<std::string, std::string>> toChannel = {
        {"14.0", "VisualStudio.14.0"},
        {"16.0", "VisualStudio.16.Release"},
        {"17.0", "VisualStudio.17.Release"},
        {"18.0", "VisualStudio.18.Release"},
        {"15.0", ""},
        {"1", ""},
    };
    for (const auto& [version, channel] : toChannel)
        EXPECT_EQ(manager.getChannelIdFromVersion(version), channel) << version;
    const std::vector<std::pair<std::string, std::string>> toVersion = {
        {"VisualStudio.17.Release", "17.0"},
        {"VisualStudio.17.Preview", "17.0"},
        {"VisualStudio.14.0", "14.0"},
        {"VisualStudio", ""},
        {"Other.17.Release", ""},
        {"", ""},
    };
    for (const auto& [channel, version] : toVersion)
        EXPECT_EQ(manager.getVersionFromChannelId(channel), version) << channel;
}

TEST(BuildEnvironmentManager, DetectionFormsOneRecordPerVersion)
{
    struct Expected
    {
        std::string version;
        std::string name;
        std::string instanceId;
    };
    struct Case
    {
        const char* what;
        std::string output;
        int exitCode;
        std::vector<Expected> records;
    };
    // The expectations show a record without a channel takes its key from the instance id:
    // "VisualStudio.14.0" becomes 14.0, while "nochannel" lands under key "" with an empty name.
    // Version 15 keeps key "15.0" but its name is empty, matching the channel table above.
    const std::vector<Case> cases = {
        {"two installations of 17: the last one wins",
         record("community", "/vs/c", "VisualStudio.17.Release") +
             record("buildtools", "/vs/b", "VisualStudio.17.Release"),
         0,
         {{"17.0", "VisualStudio.17.Release", "buildtools"}}},
        {"last installation without channel, named by its instance id",
         record("a", "/vs/a", "VisualStudio.16.Release") + record("VisualStudio.14.0", "/vs/14", ""),
         0,
         {{"14.0", "VisualStudio.14.0", "VisualStudio.14.0"}, {"16.0", "VisualStudio.16.Release", "a"}}},
        {"installation without channel that is not the last",
         record("nochannel", "/vs/x", "") + record("b", "/vs/b", "VisualStudio.17.Release"),
         0,
         {{"", "", "nochannel"}, {"17.0", "VisualStudio.17.Release", "b"}}},
        {"version 15 has no name",
         record("v15", "/vs/15", "VisualStudio.15.Release"),
         0,
         {{"15.0", "", "v15"}}},
        {"locator failure leaves no record", record("b", "/vs/b", "VisualStudio.17.Release"), 1, {}},
        {"no installation", "", 0, {}},
    };
    // A fresh Machine per case keeps runs and locator files from leaking between cases.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Machine machine;
        machine.setVswhere(c.output, c.exitCode);
        BuildEnvironmentManager manager(machine.bin());
        BuildEnvironmentMap environments = manager.getBuildEnvironments();
        // Comparing sizes first also rules out extra keys that the per-record loop below would
        // miss.
        ASSERT_EQ(environments.size(), c.records.size());
        for (const Expected& expected : c.records)
        {
            ASSERT_EQ(environments.count(expected.version), 1u) << expected.version;
            const BuildEnvironmentPtr& environment = environments[expected.version];
            EXPECT_EQ(environment->getName(), expected.name);
            EXPECT_EQ(environment->getVersion(), expected.version);
            EXPECT_EQ(environment->getVswhereProperty("instanceId"), expected.instanceId);
            // displayName is used by nothing else here, so this shows every key of the block is
            // kept, not only the ones the manager reads.
            EXPECT_TRUE(environment->hasVswhereProperty("displayName"));
        }
    }
}

// Removing the locator makes the constructor itself throw Poco::SystemException, so detection
// cannot be skipped by constructing a manager.
TEST(BuildEnvironmentManager, MissingLocatorEndsConstruction)
{
    Machine machine;
    Poco::File(machine.tree.path("opt/microsoft Visual Studio/Installer/vswhere.exe")).remove();
    EXPECT_THROW(BuildEnvironmentManager manager(machine.bin()), Poco::SystemException);
}

// The folder names "14.38" and "readme" are not three-part versions; the expected sets below show
// they are not taken. The 14.0 installation has no Tools/MSVC folder, only VC/bin/cl.exe with a
// .version file.
TEST(BuildEnvironmentManager, DimensionsComeFromToolAndSdkFolders)
{
    Machine machine;
    std::string vs17 = machine.installation("opt/VS17", {"14.38.33130", "14.36.32532", "14.38", "readme"});
    std::string vs15 = machine.installation("opt/VS15", {"14.16.27023"});
    std::string vs14 = machine.tree.path("opt/Microsoft Visual Studio 14.0");
    machine.tree.write("opt/Microsoft Visual Studio 14.0/VC/bin/cl.exe", "");
    machine.tree.write("opt/Microsoft Visual Studio 14.0/VC/bin/cl.exe.version", "14.0.24215.1");
    machine.sdk("10.0.22621.0");
    machine.sdk("10.0.19041.0");
    // Without um, 10.0.17763.0 is dropped; "latest" is dropped as well.
    machine.sdk("10.0.17763.0", false); // no um folder
    machine.sdk("latest");
    machine.setVswhere(record("v14", vs14, "") + record("v15", vs15, "VisualStudio.15.Release") +
                           record("v17", vs17, "VisualStudio.17.Release") +
                           record("VisualStudio.14.0", vs14, ""),
                       0);
    TestSupport::LogCapture capture;
    BuildEnvironmentManager manager(machine.bin());
    BuildEnvironmentMap environments = manager.getBuildEnvironments();
    // v14 has no channel and an instance id that is no channel, so it forms key "".
    // VisualStudio.14.0 forms 14.0 from its instance id, and v15 and v17 form their channel
    // versions.
    ASSERT_EQ(environments.size(), 4u); // "", 14.0, 15.0, 17.0

    const std::set<std::string> sdks{"10.0.19041.0", "10.0.22621.0"};
    const std::set<std::string> archs{"x64", "x86"};
    // 14.0.24215.1 comes from the cl.exe.version file of the 14.0 installation, yet it appears in
    // the 17.0 set beside the two folder versions.
    EXPECT_EQ(environments["17.0"]->getVCToolsVersions(),
              (std::set<std::string>{"14.0.24215.1", "14.36.32532", "14.38.33130"}));
    EXPECT_EQ(environments["17.0"]->getWindowsSDKVersions(), sdks);
    EXPECT_EQ(environments["17.0"]->getTargetArchitectures(), archs);
    EXPECT_EQ(environments["15.0"]->getVCToolsVersions(), (std::set<std::string>{"14.16.27023"}));
    EXPECT_EQ(environments["14.0"]->getVCToolsVersions(), (std::set<std::string>{"14.0.24215.1"}));
    // The unnamed record has no tools folder: no dimensions at all.
    EXPECT_TRUE(environments[""]->getTargetArchitectures().empty());
    // The log lists each dimension sorted and joined by ", ", under the record's name.
    EXPECT_TRUE(capture.contains("Build Env 'VisualStudio.17.Release' has dimensions : archs 'x64, x86', "
                                 "VCToolsVersions '14.0.24215.1, 14.36.32532, 14.38.33130', "
                                 "WindowsSDKversions '10.0.19041.0, 10.0.22621.0'"));
    // The record for key "" shares the 14.0 installation path but has no Tools/MSVC folder there,
    // so it logs the missing path with its empty name.
    EXPECT_TRUE(
        capture.contains("Could not find VS Installation VCTools path '" + vs14 + "/VC/Tools/MSVC/' for ''"));
    EXPECT_TRUE(capture.contains("Checking for installed build environments..."));
    EXPECT_TRUE(capture.contains("Checking for installed build environments. Took "));
    EXPECT_TRUE(capture.contains("vswhere.exe line : instanceId: v17"));
}

// Tool folders alone are not enough: with no Windows Kits Include folder the 17.0 record gets no
// tool versions, and the missing Include path is logged.
TEST(BuildEnvironmentManager, NoSdkFolderGivesNoDimensions)
{
    Machine machine;
    std::string vs17 = machine.installation("opt/VS17", {"14.38.33130"});
    machine.setVswhere(record("v17", vs17, "VisualStudio.17.Release"), 0);
    TestSupport::LogCapture capture;
    BuildEnvironmentManager manager(machine.bin());
    EXPECT_TRUE(manager.getBuildEnvironments()["17.0"]->getVCToolsVersions().empty());
    EXPECT_TRUE(capture.contains("Could not find WindowsSDK Include path '" +
                                 machine.tree.path("opt/Windows Kits/10/Include/") + "'"));
}

TEST(BuildEnvironmentManager, RequestsMatchAcrossVersions)
{
    BuildEnvironmentMap environments{{"16.0", makeRecord("16.0", "14.29.30133")},
                                     {"17.0", makeRecord("17.0", "14.38.33130")}};
    struct Case
    {
        std::string version, architecture, tools, sdk;
        std::string expected; // version of the result, "none" for none
    };
    // The table shows that a 17.0 request can be served by the 16.0 record that holds the tool
    // version. A 16.0 request is not served by 17.0, and a version with no record, an unknown SDK
    // or an unknown architecture gives none. The name argument "ignored" changes no result.
    const std::vector<Case> cases = {
        {"17.0", "x64", "14.38.33130", "10.0.22621.0", "17.0"},
        {"17.0", "x86", "14.29.30133", "10.0.22621.0", "16.0"},
        {"16.0", "x64", "14.38.33130", "10.0.22621.0", "none"},
        {"17.0", "x64", "14.38.33130", "10.0.10240.0", "none"},
        {"17.0", "arm64", "14.38.33130", "10.0.22621.0", "none"},
        {"18.0", "x64", "14.38.33130", "10.0.22621.0", "none"},
        {"16.0", "x64", "14.29.30133", "10.0.22621.0", "16.0"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.version + " " + c.architecture + " " + c.tools + " " + c.sdk);
        BuildEnvironmentPtr found =
            findBuildEnvironment(environments, "ignored", c.version, c.architecture, c.tools, c.sdk);
        EXPECT_EQ(found ? found->getVersion() : "none", c.expected);
    }
    // The first record with the tools version decides, even when it lacks the SDK.
    BuildEnvironmentMap decided{{"16.0", makeRecord("16.0", "14.29.30133")},
                                {"17.0", makeRecord("17.0", "14.29.30133")}};
    decided["16.0"]->addDimensions("x64", "14.29.30133", "10.0.19041.0");
    // The 17.0 record holds 14.29.30133 for x64 but only with SDK 10.0.22621.0, so the result is
    // none even though 16.0 holds the requested SDK.
    EXPECT_EQ(findBuildEnvironment(decided, "", "17.0", "x64", "14.29.30133", "10.0.19041.0"), nullptr);
    EXPECT_EQ(findBuildEnvironment(decided, "", "16.0", "x64", "14.29.30133", "10.0.19041.0"),
              decided["16.0"]);
    // An empty map gives nullptr rather than failing.
    EXPECT_EQ(findBuildEnvironment({}, "", "17.0", "x64", "14.38.33130", "10.0.22621.0"), nullptr);
}

TEST(BuildEnvironmentManager, ParsesNameValueLines)
{
    Machine machine;
    BuildEnvironmentManager manager(machine.bin());
    VCVarsMap variables{{"OLD", "kept"}};
    // The lines cover the cases one by one. A name that starts with '=' is dropped, and so are a
    // line without '=' and a blank line. "  EMPTY=  " is trimmed to EMPTY with an empty value.
    // "Path=a;b" ends with '\n' alone and is still read. The later X=3 overwrites X.
    manager.parseVCVarsOutput("=C:=C:\\\r\nno equals sign\r\nX=1=2\r\n  EMPTY=  \r\n\r\nPath=a;b\nX=3\r\n",
                              variables);
    // OLD survives, so parsing adds to the given map instead of clearing it.
    EXPECT_EQ(variables, (VCVarsMap{{"OLD", "kept"}, {"X", "3"}, {"EMPTY", ""}, {"Path", "a;b"}}));
    VCVarsMap first;
    // Only the first '=' splits the line, so the rest of the value keeps its '=' signs.
    manager.parseVCVarsOutput("X=1=2", first);
    EXPECT_EQ(first["X"], "1=2");
}

TEST(BuildEnvironmentManager, ScriptArgumentsFollowTheToolsetLayout)
{
    Machine machine;
    BuildEnvironmentManager manager(machine.bin());
    std::string current = machine.installation("opt/VS17", {}, true);
    std::string legacy = machine.installation("opt/VS14", {}, false);
    struct Case
    {
        std::string installation, tools, expected;
    };
    // In the auxiliary layout the tool version is passed as -vcvars_ver, but 14.0.24215.1 is cut
    // to "14.0". In the VC-folder layout no -vcvars_ver is passed, and the SDK is passed for
    // 14.0.24247.1 but not for 14.0.24215.1.
    const std::vector<Case> cases = {
        {current, "14.38.33130",
         current + "/VC/Auxiliary/Build/vcvarsall.bat x64 10.0.22621.0 -vcvars_ver=14.38.33130"},
        {current, "14.0.24215.1",
         current + "/VC/Auxiliary/Build/vcvarsall.bat x64 10.0.22621.0 -vcvars_ver=14.0"},
        {legacy, "14.0.24247.1", legacy + "/VC/vcvarsall.bat x64 10.0.22621.0"},
        {legacy, "14.0.24215.1", legacy + "/VC/vcvarsall.bat x64"},
    };
    for (const Case& c : cases)
    {
        std::string output;
        EXPECT_TRUE(manager.runVcvarsall("VS", c.installation, "x64", c.tools, "10.0.22621.0", output));
        // The output is the script's standard output unchanged, here the constructor's default
        // "A=1\r\n".
        EXPECT_EQ(output, "A=1\r\n");
        EXPECT_EQ(machine.scriptRuns().back(), c.expected);
    }
}

TEST(BuildEnvironmentManager, ScriptFailures)
{
    Machine machine;
    BuildEnvironmentManager manager(machine.bin());
    std::string current = machine.installation("opt/VS17", {}, true);
    struct Case
    {
        const char* what;
        std::string output;
        int exitCode;
        bool succeeds;
    };
    // Only an error marker at the very start of the output, or a non-zero exit code, counts as
    // failure; a marker on a later line is kept as output.
    const std::vector<Case> cases = {
        {"marker at the start fails with exit code 0", "[ERROR:vcvarsall.bat] Invalid argument found : x\r\n",
         0, false},
        {"marker further down does not fail", "A=1\r\n[ERROR:vcvarsall.bat] noise\r\n", 0, true},
        {"non-zero exit code fails", "A=1\r\n", 2, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        machine.setVcvarsOutput(c.output, c.exitCode);
        TestSupport::LogCapture capture;
        std::string output;
        EXPECT_EQ(manager.runVcvarsall("VS", current, "x64", "14.38.33130", "10.0.22621.0", output),
                  c.succeeds);
        // The output is filled in even when the run fails, so callers can log it.
        EXPECT_EQ(output, c.output);
        EXPECT_EQ(capture.contains("Error from vcvarsall.bat [rc="), !c.succeeds);
        // The launch line quotes the get-vcvarsall.bat path and then the whole argument line.
        EXPECT_TRUE(capture.contains("Launching vcvarsall.bat : '" + machine.bin() + "/get-vcvarsall.bat' '" +
                                     current +
                                     "/VC/Auxiliary/Build/vcvarsall.bat x64 10.0.22621.0 "
                                     "-vcvars_ver=14.38.33130'"));
    }

    TestSupport::LogCapture capture;
    std::string output;
    // An installation without vcvarsall.bat fails before any launch and names the build
    // environment passed as first argument.
    EXPECT_FALSE(manager.runVcvarsall("VS", machine.tree.path("opt/none"), "x64", "14.38.33130",
                                      "10.0.22621.0", output));
    EXPECT_TRUE(capture.contains("Could not find vcvarsall.bat for 'VS'"));

    // Without get-vcvarsall.bat both the check and any run return false.
    Poco::File(machine.bin() + "/get-vcvarsall.bat").remove();
    EXPECT_FALSE(manager.checkGetVcvarsallBat());
    EXPECT_FALSE(manager.runVcvarsall("VS", current, "x64", "14.38.33130", "10.0.22621.0", output));
    EXPECT_TRUE(capture.contains("Could not find file '" + machine.bin() +
                                 "/get-vcvarsall.bat' - this is essential for fetching VC Vars"));
}

class LoadedMachine : public ::testing::Test
{
protected:
    // One installation with two tool versions, two SDKs and two architectures gives 2 × 2 × 2 = 8
    // combinations; every run prints the same two variables.
    void SetUp() override
    {
        std::string vs17 = machine.installation("opt/VS17", {"14.29.30133", "14.38.33130"});
        machine.sdk("10.0.19041.0");
        machine.sdk("10.0.22621.0");
        machine.setVswhere(record("v17", vs17, "VisualStudio.17.Release"), 0);
        machine.setVcvarsOutput("Path=/nowhere\r\nINCLUDE=/inc\r\n", 0);
    }
    Machine machine;
};

TEST_F(LoadedMachine, LatestOnlyPreLoadsTheGreatestCombinationPerArchitecture)
{
    BuildEnvironmentManager manager(machine.bin());
    // true runs the script once per architecture, x64 first and then x86, each with the greatest
    // tool version and SDK.
    manager.preLoadVCVars(true);
    std::vector<std::string> runs = machine.scriptRuns();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_NE(runs[0].find(" x64 10.0.22621.0 -vcvars_ver=14.38.33130"), std::string::npos) << runs[0];
    EXPECT_NE(runs[1].find(" x86 10.0.22621.0 -vcvars_ver=14.38.33130"), std::string::npos) << runs[1];
    BuildEnvironmentPtr environment = manager.getBuildEnvironments()["17.0"];
    EXPECT_TRUE(environment->hasVCVars("x64", "14.38.33130", "10.0.22621.0"));
    EXPECT_FALSE(environment->hasVCVars("x64", "14.29.30133", "10.0.22621.0"));

    manager.preLoadVCVars(false);
    // false loads every combination: 8 in all minus the 2 already stored gives 6 new runs, for 8
    // lines in runs.txt.
    EXPECT_EQ(machine.scriptRuns().size(), 8u); // the two loaded ones are not run again
}

TEST_F(LoadedMachine, RequestLoadsOnceAndRetriesAFailedLoad)
{
    BuildEnvironmentManager manager(machine.bin());
    TestSupport::LogCapture capture;
    // The marker at the start makes the first load fail although the exit code is 0.
    machine.setVcvarsOutput("[ERROR:vcvarsall.bat] broken\r\n", 0);
    BuildEnvironmentPtr failed =
        manager.getBuildEnvironment("", "17.0", "x64", "14.38.33130", "10.0.22621.0");
    // A failed load still returns the matching record, only without variables, and the next
    // request tries the load again.
    ASSERT_NE(failed, nullptr); // the record is returned without variables
    EXPECT_FALSE(failed->hasVCVars("x64", "14.38.33130", "10.0.22621.0"));
    EXPECT_TRUE(
        capture.contains("Error loading VCvars for build environment 'VisualStudio.17.Release' and target "
                         "architecture 'x64', vcToolsVersion '14.38.33130', windowsSDKversion "
                         "'10.0.22621.0'. Took "));

    machine.setVcvarsOutput("Path=/nowhere\r\nINCLUDE=/inc\r\n", 0);
    for (int i = 0; i < 2; ++i)
    {
        BuildEnvironmentPtr environment =
            manager.getBuildEnvironment("", "17.0", "x64", "14.38.33130", "10.0.22621.0");
        VCVarsMap variables;
        ASSERT_TRUE(environment->getVCVars("x64", "14.38.33130", "10.0.22621.0", variables));
        EXPECT_EQ(variables,
                  (VCVarsMap{{"INCLUDE", "/inc"}, {"Path", "/nowhere"}, {Texts::CL_EXE_FILENAME_PATH, ""}}));
    }
    EXPECT_EQ(machine.scriptRuns().size(), 2u); // the failed run and one successful run
    EXPECT_EQ(capture.count("Loaded VCvars for build environment 'VisualStudio.17.Release'"), 1u);
    // A tool version the record lacks gives nullptr and starts no run.
    EXPECT_EQ(manager.getBuildEnvironment("", "17.0", "x64", "14.1.0", "10.0.22621.0"), nullptr);
}

TEST_F(LoadedMachine, ReceivedVariablesGoIntoTheRecordOfTheirVersion)
{
    BuildEnvironmentManager manager(machine.bin());
    // addVCVars stores the given variables in the record of the requested version and returns that
    // record; a version without a record gives nullptr.
    BuildEnvironmentPtr environment = manager.addVCVars("", "17.0", "x64", "14.38.33130", "10.0.22621.0",
                                                        {{"VCToolsVersion", "14.38.33130"}});
    ASSERT_NE(environment, nullptr);
    EXPECT_TRUE(environment->hasVCVars("x64", "14.38.33130", "10.0.22621.0"));
    EXPECT_EQ(manager.addVCVars("", "16.0", "x64", "14.38.33130", "10.0.22621.0", {}), nullptr);
    // Stored variables are not loaded again.
    manager.getBuildEnvironment("", "17.0", "x64", "14.38.33130", "10.0.22621.0");
    // The request found the stored variables, so the script never ran and runs.txt holds no line.
    EXPECT_TRUE(machine.scriptRuns().empty());
}

TEST_F(LoadedMachine, DetectionAgainReleasesReplacedRecordsToTheirHolders)
{
    BuildEnvironmentManager manager(machine.bin());
    BuildEnvironmentPtr held = manager.getBuildEnvironment("", "17.0", "x64", "14.38.33130", "10.0.22621.0");
    ASSERT_NE(held, nullptr);
    std::string vs16 = machine.installation("opt/VS16", {"14.29.30133"});
    machine.setVswhere(record("v16", vs16, "VisualStudio.16.Release") +
                           record("v17b", machine.tree.path("opt/VS17"), "VisualStudio.17.Release"),
                       0);
    // Detecting again puts a new record under 17.0 without loaded variables, while the shared
    // pointer the caller holds keeps the old record, with its variables and its old instance id.
    manager.initialize();
    BuildEnvironmentMap environments = manager.getBuildEnvironments();
    ASSERT_EQ(environments.size(), 2u);
    EXPECT_NE(environments["17.0"], held);
    EXPECT_EQ(environments["17.0"]->getVswhereProperty("instanceId"), "v17b");
    EXPECT_FALSE(environments["17.0"]->hasVCVars("x64", "14.38.33130", "10.0.22621.0"));
    // The holder still reads its record.
    EXPECT_TRUE(held->hasVCVars("x64", "14.38.33130", "10.0.22621.0"));
    EXPECT_EQ(held->getVswhereProperty("instanceId"), "v17");

    // A version no longer found stays.
    machine.setVswhere(record("v16", vs16, "VisualStudio.16.Release"), 0);
    // The second locator output lacks 17.0, yet the map still holds two records, so detection adds
    // or replaces records but never removes one.
    manager.initialize();
    EXPECT_EQ(manager.getBuildEnvironments().size(), 2u);
}

TEST_F(LoadedMachine, ConcurrentRequestsRunTheScriptOnce)
{
    BuildEnvironmentManager manager(machine.bin());
    BuildEnvironmentPtr environment = manager.getBuildEnvironments()["17.0"];
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] { manager.loadVCVars("x64", "14.38.33130", "10.0.22621.0", environment); });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(machine.scriptRuns().size(), 1u);
    EXPECT_TRUE(environment->hasVCVars("x64", "14.38.33130", "10.0.22621.0"));
}
