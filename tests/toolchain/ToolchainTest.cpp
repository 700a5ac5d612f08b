// The toolchain stand-in on its own: the locator, the set-up scripts, the cl.exe
// wrapper around clang-cl with real compilations, and the stand-in as the build
// model's environment manager finds and runs it.
#include "platform/Process.h"
#include "support/LogCapture.h"
#include "support/TempTree.h"
#include "support/ToolchainTree.h"
#include "utils/Build/BuildEnvironmentManager.h"
#include "utils/Build/BuildEnvironmentTexts.h"
#include "utils/Build/BuildJobItemMSVSCPP.h"
#include "utils/Build/BuildJobItemMSVSCPPpreProc.h"
#include "utils/Build/BuilderUtils.h"

#include <Poco/File.h>
#include <Poco/StringTokenizer.h>
#include <Poco/TemporaryFile.h>

#include <gtest/gtest.h>

#include <fstream>

using namespace Quarn;
using namespace Quarn::TestSupport;
using namespace Quarn::Utils::Build;
using Platform::ProcessEnvironment;
using Platform::ProcessOptions;
using Platform::ProcessResult;
using Platform::runProcess;

namespace
{
const char* const cppSource =
    "#include <cstring>\n"
    "struct Answer { virtual ~Answer() = default; virtual int value() const { return 42; } };\n"
    "int answer(const char* text) { return Answer().value() + (int)std::strlen(text); }\n";

std::map<std::string, std::string> parseVariables(const std::string& output)
{
    std::map<std::string, std::string> variables;
    Poco::StringTokenizer lines(output, "\n", Poco::StringTokenizer::TOK_IGNORE_EMPTY);
    for (std::string line : lines)
    {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::string::size_type equals = line.find('=');
        if (equals != std::string::npos && equals > 0)
            variables[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return variables;
}

bool everyLineEndsWithCrLf(const std::string& output)
{
    for (std::string::size_type at = output.find('\n'); at != std::string::npos;
         at = output.find('\n', at + 1))
        if (at == 0 || output[at - 1] != '\r')
            return false;
    return output.empty() || output.back() == '\n';
}

// The ELF class byte: 2 for a 64-bit object, 1 for a 32-bit one.
int elfClass(const std::string& path)
{
    std::string bytes = TempTree::read(path);
    if (bytes.size() < 5 || bytes.compare(0, 4,
                                          "\x7f"
                                          "ELF") != 0)
        return 0;
    return bytes[4];
}

class Toolchain : public ::testing::Test
{
protected:
    void SetUp() override { layOutToolchain(tree, layout); }

    std::string vcvarsall() const
    {
        return toolchainInstallationPath(tree, layout) + "/VC/Auxiliary/Build/vcvarsall.bat";
    }
    ProcessResult getVcvarsall(const std::vector<std::string>& arguments) const
    {
        std::vector<std::string> all{vcvarsall()};
        all.insert(all.end(), arguments.begin(), arguments.end());
        return runProcess(toolchainBinDirectory(tree, layout) + "/get-vcvarsall.bat", all);
    }

    TempTree tree;
    ToolchainLayout layout;
};
} // namespace

TEST_F(Toolchain, LocatorPrintsTheInstallationWithItsPathWhereTheTreeLies)
{
    ProcessResult result =
        runProcess(tree.path("opt/microsoft Visual Studio/Installer/vswhere.exe"),
                   {"-nologo", "-nocolor", "-legacy", "-prerelease", "-utf8", "-format", "text"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_TRUE(everyLineEndsWithCrLf(result.output)) << result.output;
    EXPECT_EQ(result.output.rfind("instanceId: ", 0), 0u) << result.output;
    EXPECT_NE(result.output.find("installationPath: " + toolchainInstallationPath(tree) + "\r\n"),
              std::string::npos);
    EXPECT_NE(result.output.find("installedChannelId: VisualStudio.17.Release\r\n"), std::string::npos);
}

TEST_F(Toolchain, GetVcvarsallPrintsTheToolsetEnvironment)
{
    struct Case
    {
        std::vector<std::string> arguments;
        std::string architecture;
    };
    const std::vector<Case> cases = {
        {{"x64", "10.0.22621.0", "-vcvars_ver=14.38.33130"}, "x64"},
        {{"x86", "10.0.22621.0", "-vcvars_ver=14.38"}, "x86"},
        {{"amd64"}, "x64"},
    };
    std::string tools = toolchainInstallationPath(tree) + "/VC/Tools/MSVC/14.38.33130/";
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.arguments.front());
        ProcessResult result = getVcvarsall(c.arguments);
        ASSERT_EQ(result.exitCode, 0) << result.output;
        EXPECT_TRUE(everyLineEndsWithCrLf(result.output));
        auto variables = parseVariables(result.output);
        std::string bin = tools + "bin/Hostx64/" + c.architecture;
        EXPECT_EQ(variables["VCToolsInstallDir"], tools);
        EXPECT_EQ(variables["VCToolsVersion"], "14.38.33130");
        EXPECT_EQ(variables["VSCMD_ARG_HOST_ARCH"], "x64");
        EXPECT_EQ(variables["VSCMD_ARG_TGT_ARCH"], c.architecture);
        EXPECT_EQ(variables["WindowsSDKVersion"], "10.0.22621.0\\");
        EXPECT_EQ(variables["VisualStudioVersion"], "17.0");
        EXPECT_EQ(variables["Path"].rfind(bin + ";", 0), 0u) << variables["Path"];
        EXPECT_EQ(variables["PATH"].rfind(bin + ":", 0), 0u) << variables["PATH"];
        EXPECT_NE(variables["INCLUDE"].find("Windows Kits/10/Include/10.0.22621.0/um"), std::string::npos);
        EXPECT_NE(variables["LIB"].find(tools + "lib/" + c.architecture), std::string::npos);
    }
}

TEST_F(Toolchain, GetVcvarsallReportsFailuresWithTheMarker)
{
    const std::vector<std::vector<std::string>> cases = {
        {"x64", "10.0.10240.0"},                            // SDK not installed
        {"x64", "10.0.22621.0", "-vcvars_ver=14.29.30133"}, // toolset not installed
        {"arm64"},                                          // unknown architecture
        {"10.0.22621.0"},                                   // no architecture
    };
    for (const auto& arguments : cases)
    {
        SCOPED_TRACE(arguments.back());
        ProcessResult result = getVcvarsall(arguments);
        EXPECT_NE(result.exitCode, 0);
        EXPECT_EQ(result.output.rfind("[ERROR:vcvarsall.bat]", 0), 0u) << result.output;
    }
    ProcessResult missing = runProcess(toolchainBinDirectory(tree) + "/get-vcvarsall.bat",
                                       {tree.path("nowhere/vcvarsall.bat"), "x64"});
    EXPECT_NE(missing.exitCode, 0);
    EXPECT_EQ(missing.output.rfind("[ERROR:vcvarsall.bat]", 0), 0u);
}

class ClExe : public Toolchain
{
protected:
    ProcessResult compile(const std::vector<std::string>& arguments, const std::string& directory,
                          const std::string& architecture = "x64")
    {
        ProcessOptions options;
        options.workingDirectory = directory;
        return runProcess(toolchainClExe(tree, layout, architecture), arguments, options);
    }
};

TEST_F(ClExe, CompilesRealSourcesNamedByAbsoluteAndRelativePaths)
{
    // A directory with blanks, and absolute Linux paths that look like options.
    std::string source = tree.write("src dir/answer.cpp", cppSource);
    std::string directory = tree.path("src dir");
    struct Case
    {
        const char* what;
        std::vector<std::string> arguments;
        std::string object;
    };
    const std::vector<Case> cases = {
        {"relative", {"/nologo", "/c", "answer.cpp"}, directory + "/answer.obj"},
        {"absolute with /Fo",
         {"/nologo", "/c", source, "/Fo" + tree.path("out dir/")},
         tree.path("out dir/answer.obj")},
        {"upper-case extension", {"/nologo", "/c", "ANSWER2.CPP", "/Foupper.obj"}, directory + "/upper.obj"},
    };
    tree.write("src dir/ANSWER2.CPP", cppSource);
    Poco::File(tree.path("out dir")).createDirectories();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ProcessResult result = compile(c.arguments, directory);
        EXPECT_EQ(result.exitCode, 0) << result.output;
        std::string name = c.arguments[2].substr(c.arguments[2].rfind('/') + 1);
        EXPECT_EQ(result.output.rfind(name + "\r\n", 0), 0u) << result.output;
        EXPECT_EQ(elfClass(c.object), 2) << c.object;
    }
}

TEST_F(ClExe, PreprocessedFileCompilesToAnObject)
{
    std::string directory = tree.path("work");
    std::string source = tree.write("work/answer.cpp", cppSource);
    ProcessResult preprocess =
        compile({"/nologo", "/P", "/Fi" + directory + "/answer.cpp.i", source}, directory);
    ASSERT_EQ(preprocess.exitCode, 0) << preprocess.output;
    EXPECT_TRUE(Poco::File(directory + "/answer.cpp.i").exists());

    ProcessResult build =
        compile({"/nologo", "/c", "answer.cpp.i", "/Fo" + directory + "/answer.obj"}, directory);
    EXPECT_EQ(build.exitCode, 0) << build.output;
    EXPECT_EQ(build.output.rfind("answer.cpp.i\r\n", 0), 0u);
    EXPECT_EQ(elfClass(directory + "/answer.obj"), 2);
}

TEST_F(ClExe, X86CompilesForThe32BitTarget)
{
    std::string directory = tree.path("work");
    tree.write("work/plain.c", "int twice(int x) { return 2 * x; }\n");
    ProcessResult result = compile({"/nologo", "/c", "plain.c"}, directory, "x86");
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(elfClass(directory + "/plain.obj"), 1);
}

TEST_F(ClExe, CompilerErrorsComeWithCrLfAndTheCompilersExitCode)
{
    std::string directory = tree.path("work");
    tree.write("work/bad.cpp", "int f() { return undeclared; }\n");
    ProcessResult result = compile({"/nologo", "/c", "bad.cpp"}, directory);
    EXPECT_NE(result.exitCode, 0);
    EXPECT_EQ(result.output.rfind("bad.cpp\r\n", 0), 0u);
    EXPECT_NE(result.output.find("undeclared"), std::string::npos);
    EXPECT_TRUE(everyLineEndsWithCrLf(result.output)) << result.output;
    EXPECT_FALSE(Poco::File(directory + "/bad.obj").exists());
}

TEST_F(ClExe, StdOptionSetsTheLanguageStandardAsTheRealDriverDoes)
{
    // clang-cl alone ignores /std: for the Linux target and compiles C++14.
    std::string directory = tree.path("work");
    tree.write("work/modern.cpp", "#include <optional>\nstatic_assert(__cplusplus >= 201703L, \"C++17\");\n"
                                  "int f() { std::optional<int> o{1}; if constexpr (true) return *o; }\n");
    struct Case
    {
        std::vector<std::string> arguments;
        bool compiles;
    };
    const std::vector<Case> cases = {
        {{"/nologo", "/c", "modern.cpp"}, false},
        {{"/nologo", "/c", "/std:c++17", "modern.cpp"}, true},
        {{"/nologo", "/c", "-std:c++17", "modern.cpp"}, true},
        {{"/nologo", "/c", "/std:c++latest", "modern.cpp"}, true},
        {{"/nologo", "/c", "/std:c++14", "modern.cpp"}, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.arguments[c.arguments.size() - 2]);
        Poco::File object(directory + "/modern.obj");
        if (object.exists())
            object.remove();
        ProcessResult result = compile(c.arguments, directory);
        EXPECT_EQ(result.exitCode == 0, c.compiles) << result.output;
        EXPECT_EQ(object.exists(), c.compiles);
    }
    // The pre-processed file compiles with the same option, as another agent runs it.
    ASSERT_EQ(compile({"/nologo", "/P", "/std:c++17", "/Fimodern.cpp.i", "modern.cpp"}, directory).exitCode,
              0);
    ProcessResult build =
        compile({"/nologo", "/c", "/std:c++17", "modern.cpp.i", "/Fomodern.obj"}, directory);
    EXPECT_EQ(build.exitCode, 0) << build.output;
}

namespace
{
// The installed stand-in as the programs see it: a manager over the tree.
class InstalledToolchain : public Toolchain
{
protected:
    void SetUp() override
    {
        Toolchain::SetUp();
        manager = std::make_unique<BuildEnvironmentManager>(toolchainBinDirectory(tree, layout));
        environment = manager->getBuildEnvironment("", "17.0", "x64", "14.38.33130", "10.0.22621.0");
        ASSERT_NE(environment, nullptr);
        ASSERT_TRUE(environment->getVCVars("x64", "14.38.33130", "10.0.22621.0", variables));
    }

    // Runs the environment's cl.exe as the agent does: the variables are the
    // child's whole environment.
    ProcessResult runCompiler(const std::vector<std::string>& arguments, const std::string& directory)
    {
        ProcessOptions options;
        options.workingDirectory = directory;
        options.environment = variables;
        options.priority = Platform::PriorityClass::BelowNormal;
        return runProcess(variables.at(Texts::CL_EXE_FILENAME_PATH), arguments, options);
    }

    std::unique_ptr<BuildEnvironmentManager> manager;
    BuildEnvironmentPtr environment;
    VCVarsMap variables;
};

// A private directory below /opt when this user may create one: absolute
// sources there must never be read as options ("/o").
class OptDirectory
{
public:
    OptDirectory()
    {
        std::string candidate = "/opt/quarn-test-" + Poco::TemporaryFile::tempName().substr(5);
        try
        {
            Poco::File(candidate).createDirectories();
            path_ = candidate;
        }
        catch (const Poco::Exception&)
        {
        }
    }
    ~OptDirectory()
    {
        if (!path_.empty())
            Poco::File(path_).remove(true);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};
} // namespace

TEST_F(InstalledToolchain, DetectionFindsTheStandInAndLoadsItsVariables)
{
    LogCapture capture;
    BuildEnvironmentManager again(toolchainBinDirectory(tree, layout));
    BuildEnvironmentMap environments = again.getBuildEnvironments();
    ASSERT_EQ(environments.size(), 1u);
    BuildEnvironmentPtr found = environments["17.0"];
    EXPECT_EQ(found->getName(), "VisualStudio.17.Release");
    EXPECT_EQ(found->getVswhereProperty("installationPath"), toolchainInstallationPath(tree, layout));
    EXPECT_TRUE(capture.contains("Build Env 'VisualStudio.17.Release' has dimensions : archs 'x64, x86', "
                                 "VCToolsVersions '14.38.33130', WindowsSDKversions '10.0.22621.0'"));

    EXPECT_EQ(variables.at("VCToolsVersion"), "14.38.33130");
    EXPECT_EQ(variables.at("VisualStudioVersion"), "17.0");
    EXPECT_EQ(variables.at(Texts::CL_EXE_FILENAME_PATH), toolchainClExe(tree, layout, "x64"));
    EXPECT_EQ(findClExe(variables), toolchainClExe(tree, layout, "x64"));

    VCVarsMap x86;
    manager->getBuildEnvironment("", "17.0", "x86", "14.38.33130", "10.0.22621.0")
        ->getVCVars("x86", "14.38.33130", "10.0.22621.0", x86);
    EXPECT_EQ(x86.at(Texts::CL_EXE_FILENAME_PATH), toolchainClExe(tree, layout, "x86"));
}

TEST_F(InstalledToolchain, LoadedCompilerBuildsDirectlyAndFromThePreProcessedFile)
{
    std::string directory = tree.path("work");
    std::string source = tree.write("work/answer.cpp", cppSource);
    ProcessResult direct =
        runCompiler({"/nologo", "/c", source, "/Fo" + directory + "/direct.obj"}, directory);
    EXPECT_EQ(direct.exitCode, 0) << direct.output;
    EXPECT_EQ(elfClass(directory + "/direct.obj"), 2);

    ProcessResult preprocess =
        runCompiler({"/nologo", "/P", "/Fi" + directory + "/answer.cpp.i", source}, directory);
    EXPECT_EQ(preprocess.exitCode, 0) << preprocess.output;
    ProcessResult compile =
        runCompiler({"/nologo", "/c", directory + "/answer.cpp.i", "/Foviai.obj"}, directory);
    EXPECT_EQ(compile.exitCode, 0) << compile.output;
    EXPECT_EQ(elfClass(directory + "/viai.obj"), 2);
}

TEST_F(InstalledToolchain, JobItemCommandLinesRunThroughTheLauncher)
{
    OptDirectory opt;
    std::vector<std::string> projects{tree.path("my project")};
    if (!opt.path().empty())
        projects.push_back(opt.path() + "/proj");
    // The options as a project's response file gives them.
    const std::vector<std::string> options{
        "/c", "/nologo", "/EHsc", "/DQUARN_TEST=1", "/Fo\"x64\\Debug\\\\\"", "/Fd\"x64\\Debug\\vc143.pdb\"",
        "/Zi"};
    for (const std::string& project : projects)
    {
        SCOPED_TRACE(project);
        Poco::File(project + "/src").createDirectories();
        std::ofstream(project + "/src/answer.cpp") << cppSource;
        std::string jobDirectory = tree.path("var/opt/Quarn/work-temp/job 1") + "/";
        Poco::File(jobDirectory).createDirectories();

        BuildJobItemMSVSCPPpreProc preProc("src/answer.cpp", options, project, jobDirectory, "", "17.0",
                                           "x64", "14.38.33130", "10.0.22621.0");
        ProcessResult preprocessed = runCompiler(preProc.getFullClExeArgs(), project);
        ASSERT_EQ(preprocessed.exitCode, 0) << preprocessed.output;
        ASSERT_TRUE(Poco::File(preProc.getOutputFileNamePath()).exists()) << preProc.getOutputFileNamePath();

        BuildJobItemMSVSCPP compile(BuildJobItemMSVSCPP::COMPILE_PRE_PROCESSED, preProc.getOutputFile(),
                                    options, project, jobDirectory, "", "17.0", "x64", "14.38.33130",
                                    "10.0.22621.0");
        ProcessResult compiled = runCompiler(compile.getFullClExeArgs(), jobDirectory);
        EXPECT_EQ(compiled.exitCode, 0) << compiled.output;
        EXPECT_EQ(compiled.output.rfind("answer.cpp.i\r\n", 0), 0u) << compiled.output;
        EXPECT_EQ(elfClass(compile.getOutputFileNamePath()), 2) << compile.getOutputFileNamePath();
    }
}
