// The installed hook driven through the MSBuild stand-in, compiling with the
// installed toolchain stand-in (real clang-cl), with no agent listening.

#include "hooks/quarn-cl/HookTexts.h"
#include "support/InstalledTree.h"
#include "support/MixedProject.h"
#include "support/MsbuildStandIn.h"
#include "support/TempTree.h"
#include "support/TextAndWaits.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>
#include <Poco/TemporaryFile.h>

#include <gtest/gtest.h>

#include <memory>

using namespace Quarn::TestSupport;

namespace
{
// The suite shares one installed tree. Each test builds in a folder named after it, with obj/
// created up front for /Foobj/.
class HookEndToEndTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { tree = std::make_unique<InstalledTree>(); }
    static void TearDownTestSuite() { tree.reset(); }

    void SetUp() override
    {
        project = tree->path("projects/" +
                             std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        Poco::File(project + "/obj").createDirectories();
    }

    std::map<std::string, std::string> environment() const
    {
        // The port comes fresh from unusedLocalPort for each call. Together with the loopback
        // address, this gives the no-agent setup the tests rely on.
        return {{"QUARN_PLATFORM_ROOT", tree->root()},
                {"QUARN_AGENT_ADDRESS", "127.0.0.1"},
                {"QUARN_LOG_LEVEL", "debug"},
                {"QUARN_AGENT_PORT", std::to_string(unusedLocalPort())}};
    }

    // The MSBuild stand-in over the arguments (options and sources).
    ProgramRun msbuild(const std::vector<std::string>& arguments, const std::string& trackerDirectory = "",
                       const std::vector<std::string>& variables = {})
    {
        std::vector<std::string> set;
        if (!trackerDirectory.empty())
            set.push_back("TRACKER_INTERMEDIATE=" + trackerDirectory);
        set.insert(set.end(), variables.begin(), variables.end());
        return runProgram(QUARN_MSBUILD_STANDIN,
                          msbuildStandInArguments(tree->program("quarn-cl_x64"), project, arguments, set),
                          project, environment());
    }

    // Every hook log that names this test's project (as its working directory).
    std::string projectLogs() const
    {
        std::string logs;
        // The log directory is shared by every test in the tree. Only .log files whose text names
        // this project's path are gathered.
        for (Poco::DirectoryIterator it(tree->path("var/opt/Quarn/logs")), end; it != end; ++it)
        {
            if (it.path().getExtension() != "log")
                continue;
            const std::string text = TempTree::read(it.path().toString());
            if (text.find(project) != std::string::npos)
                logs += text;
        }
        return logs;
    }

    static std::unique_ptr<InstalledTree> tree;
    std::string project;
};
std::unique_ptr<InstalledTree> HookEndToEndTest::tree;

} // namespace

TEST_F(HookEndToEndTest, ProjectOfCAndCppSourcesInSubdirectoriesBuildsLinksAndRuns)
{
    OptDirectory optDirectory;
    // The mixed project needs a folder under /opt, so the test is skipped where one cannot be
    // made.
    if (optDirectory.path.empty())
        GTEST_SKIP() << "/opt is not writable here";
    const MixedProject sources = writeMixedProject(project, optDirectory);
    // The tracker folder reaches the hook as TRACKER_INTERMEDIATE. The loop below expects four
    // tlog files named after quarn-cl_x64 there.
    const std::string tracker = project + "/tlog";

    const ProgramRun run = msbuild(sources.arguments(), tracker);

    EXPECT_EQ(run.exitCode, 0) << run.output << run.errors;
    EXPECT_NE(run.output.find("Build succeeded."), std::string::npos);
    EXPECT_NE(run.output.find(std::string(Quarn::Hook::Texts::BANNER) + "\r\n"), std::string::npos);
    for (size_t i = 0; i < sources.names.size(); ++i)
    {
        const std::string& name = sources.names[i];
        // Each source name must be echoed exactly once, followed by CRLF, and each must leave its
        // object.
        EXPECT_EQ(countOf(run.output, name + "\r\n"), 1u) << name << "\n" << run.output;
        const std::string object = project + "/" + sources.objects()[i];
        EXPECT_TRUE(Poco::File(object).exists()) << object;
    }
    for (const char* suffix : {".read.1.tlog", ".write.1.tlog", "-cl.read.1.tlog", "-cl.write.1.tlog"})
        EXPECT_TRUE(Poco::File(tracker + "/quarn-cl_x64" + suffix).exists()) << suffix;

    // Linking and running the program shows that the objects are real, not just present.
    const ProgramRun link = linkMixedProject(project, sources);
    ASSERT_EQ(link.exitCode, 0) << link.output << link.errors;
    const ProgramRun program = runProgram(project + "/program", {}, project, {});
    EXPECT_EQ(program.output, MixedProject::kProgramOutput);

    const std::string logs = projectLogs();
    EXPECT_NE(logs.find(Quarn::Hook::Texts::SUMMARY_HEADER), std::string::npos);
    // The summary in the logs must count five compiles with no cache hits and report that no agent
    // was used.
    EXPECT_NE(logs.find("Totals : compiles 5, cache hits 0"), std::string::npos) << logs;
    EXPECT_NE(logs.find(Quarn::Hook::Texts::SUMMARY_NO_AGENT), std::string::npos);
}

TEST_F(HookEndToEndTest, FoNamingAFilePutsTheObjectThere)
{
    writeTextFile(project + "/one.cpp", "int one() { return 1; }\n");
    Poco::File(project + "/out").createDirectories();

    // Here /Fo names a file instead of a folder, so the object must land at out/named.obj and not
    // at obj/.
    const ProgramRun run = msbuild({"/c", "/nologo", "/Foout/named.obj", "one.cpp"});

    EXPECT_EQ(run.exitCode, 0) << run.output << run.errors;
    EXPECT_TRUE(Poco::File(project + "/out/named.obj").exists());
    EXPECT_FALSE(Poco::File(project + "/obj/one.obj").exists());
}

TEST_F(HookEndToEndTest, CompileErrorIsReportedOnceAndTheOtherSourcesBuild)
{
    writeTextFile(project + "/good1.cpp", "int good1() { return 1; }\n");
    writeTextFile(project + "/bad.cpp", "int bad() { return undeclared_name; }\n");
    writeTextFile(project + "/good2.c", "int good2(void) { return 2; }\n");

    // bad.cpp fails to compile while good1.cpp and good2.c still build. Clang's error must appear
    // once, with no QUARN0001 line added.
    const ProgramRun run = msbuild({"/c", "/nologo", "/Foobj/", "good1.cpp", "bad.cpp", "good2.c"});

    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(run.output.find("Build FAILED."), std::string::npos);
    EXPECT_EQ(countOf(run.output, "error: use of undeclared identifier 'undeclared_name'"), 1u) << run.output;
    EXPECT_EQ(countOf(run.output, "QUARN0001"), 0u) << run.output;
    EXPECT_TRUE(Poco::File(project + "/obj/good1.obj").exists());
    EXPECT_TRUE(Poco::File(project + "/obj/good2.obj").exists());
    EXPECT_FALSE(Poco::File(project + "/obj/bad.obj").exists());
    // The log names the failed job by its source.
    EXPECT_NE(projectLogs().find("JobItem 'bad.cpp'"), std::string::npos);
}

TEST_F(HookEndToEndTest, MissingSourceNamedByAnAbsolutePathFailsTheBuildVisibly)
{
    writeTextFile(project + "/good.cpp", "int good() { return 1; }\n");
    const std::string missing = project + "/gone/missing.cpp";

    // The missing source is given as an absolute path. good.cpp must still build while the build
    // as a whole fails.
    const ProgramRun run = msbuild({"/c", "/nologo", "/Foobj/", "good.cpp", missing});

    EXPECT_EQ(run.exitCode, 1) << run.output << run.errors;
    EXPECT_NE(run.output.find("Build FAILED."), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("missing.cpp"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("Build succeeded."), std::string::npos);
    EXPECT_TRUE(Poco::File(project + "/obj/good.obj").exists());
    EXPECT_NE(projectLogs().find("JobItem '" + missing + "'"), std::string::npos);
}

TEST_F(HookEndToEndTest, BuildEnvironmentThatIsNotInstalledFailsTheBuildWithItsReasonShownToTheUser)
{
    writeTextFile(project + "/one.cpp", "int one() { return 1; }\n");

    // The extra setting asks for VC tools version 14.99.00000. No build environment matches it, so
    // the hook must stop before compiling and print one QUARN0001 line on standard output.
    const ProgramRun run =
        msbuild({"/c", "/nologo", "/Foobj/", "one.cpp"}, "", {"VCToolsVersion=14.99.00000"});

    EXPECT_EQ(run.exitCode, 1) << run.output << run.errors;
    EXPECT_NE(run.output.find("Build FAILED."), std::string::npos) << run.output;
    // MSBuild shows the user standard output: the reason is there, as an error line.
    EXPECT_EQ(countOf(run.output,
                      "quarn-cl : fatal error QUARN0001: No Build Environment found for '17.0', Target "
                      "Arch 'x64', VC Tools Version '14.99.00000', Windows SDK Version "
                      "'10.0.22621.0'\r\n"),
              1u)
        << run.output;
    // No object exists because no compile ran.
    EXPECT_FALSE(Poco::File(project + "/obj/one.obj").exists());
}
