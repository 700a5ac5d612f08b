// What the installed hook makes of its agent, and what it tells the user of
// it: the session folder is shared with the account the agent runs as, not
// with whoever owns the work folder; a session the agent cannot reach is said
// once, before the first source, and the sources are compiled here without
// sending the agent a job; a failure of the cluster that the compile here does
// not reproduce is said once with its reason; and the build summary counts the
// sources built through the cluster, served from a cache and built here after
// a failed attempt.

#include "AgentLogLines.h"
#include "hooks/quarn-cl/HookTexts.h"
#include "support/InstalledTree.h"
#include "support/MsbuildStandIn.h"
#include "support/ProtocolClient.h"
#include "support/RunningProgram.h"
#include "support/TempTree.h"
#include "support/TestAccounts.h"
#include "support/TextAndWaits.h"
#include "utils/DefaultConfigTexts.h"
#include "utils/Messages/MsgClusterInfo.h"
#include "utils/Messages/MsgClusterInfoResponse.h"

#include <Poco/File.h>
#include <Poco/Format.h>
#include <Poco/Path.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <grp.h>
#include <map>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace Quarn;
using namespace Quarn::EndToEnd;
using namespace Quarn::TestSupport;

namespace
{
std::string roadsLine(unsigned byCluster, unsigned fromCache, unsigned hereAfterFailure)
{
    return Poco::format(std::string(Hook::Texts::SUMMARY_TOTALS_ROADS), byCluster, fromCache,
                        hereAfterFailure);
}

bool run(const std::string& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

class HookClusterUseEndToEndTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        configureAgent(tree, noScheduler.port());
        project = tree.path("projects/" +
                            std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        Poco::File(project + "/obj").createDirectories();
    }

    // The tree's agent, as this process's account or as `uid`:`gid`.
    void startAgent(long uid = -1, unsigned gid = 0)
    {
        const std::map<std::string, std::string> environment{{"QUARN_AGENT_ADDRESS", "127.0.0.1"},
                                                             {"QUARN_AGENT_PORT", std::to_string(agentPort)}};
        agent = uid < 0 ? std::make_unique<RunningProgram>(tree, "quarn-agent", environment)
                        : std::make_unique<RunningProgram>(tree, "quarn-agent", environment,
                                                           static_cast<unsigned>(uid), gid);
        ASSERT_TRUE(waitFor([this] { return answers(); })) << "the agent does not answer\n" << agent->log();
    }

    // True when the agent answers a hook's ClusterInfo.
    bool answers() const
    {
        ProtocolClient client(agentPort);
        return client.connect() && client.handshake(Utils::DEFAULT_CLUSTER_SECRET_KEY, "quarn-cl") == 0 &&
               client.send(Utils::Messages::MsgClusterInfo()) &&
               client.receiveAs<Utils::Messages::MsgClusterInfoResponse>(5000) != nullptr;
    }

    // A build through the MSBuild stand-in and the installed hook, as root in
    // a mount namespace where the commands of `setUp` ran first when given.
    ProgramRun build(const std::vector<std::string>& arguments, const std::string& setUp = std::string())
    {
        const std::vector<std::string> command =
            msbuildStandInArguments(tree.program("quarn-cl_x64"), project, arguments);
        const std::map<std::string, std::string> environment{{"QUARN_PLATFORM_ROOT", tree.root()},
                                                             {"QUARN_AGENT_ADDRESS", "127.0.0.1"},
                                                             {"QUARN_AGENT_PORT", std::to_string(agentPort)},
                                                             {"QUARN_LOG_LEVEL", "debug"}};
        if (setUp.empty())
            return runProgram(QUARN_MSBUILD_STANDIN, command, project, environment, 300);
        std::vector<std::string> inNamespace{
            "--mount", "--propagation",           "private", "/bin/sh",
            "-c",      setUp + " && exec \"$@\"", "sh",      QUARN_MSBUILD_STANDIN};
        inNamespace.insert(inNamespace.end(), command.begin(), command.end());
        return runProgram("/usr/bin/unshare", inNamespace, project, environment, 300);
    }

    // Sources s0.cpp ... s<count-1>.cpp, each with a function of its own.
    std::vector<std::string> writeSources(int count) const
    {
        std::vector<std::string> sources;
        for (int i = 0; i < count; ++i)
        {
            sources.push_back("s" + std::to_string(i) + ".cpp");
            writeTextFile(project + "/" + sources.back(), "int f" + std::to_string(i) +
                                                              "(int x) { return x + " + std::to_string(i) +
                                                              "; }\n");
        }
        return sources;
    }
    static std::vector<std::string> withSources(std::vector<std::string> options,
                                                const std::vector<std::string>& sources)
    {
        options.insert(options.end(), sources.begin(), sources.end());
        return options;
    }
    void removeObjects(const std::vector<std::string>& sources) const
    {
        for (const std::string& source : sources)
            Poco::File(project + "/obj/" + Poco::Path(source).getBaseName() + ".obj").remove();
    }
    void expectObjects(const std::vector<std::string>& sources) const
    {
        for (const std::string& source : sources)
            EXPECT_TRUE(Poco::File(project + "/obj/" + Poco::Path(source).getBaseName() + ".obj").exists())
                << source;
    }

    // The data folders as a first install left them: root's, shared with the
    // agent's group only.
    void giveDataFoldersToRootAndTheAgentsGroup(unsigned group) const
    {
        const std::string data = tree.path("var/opt/Quarn");
        ASSERT_TRUE(run("chown -R root:" + std::to_string(group) + " '" + data + "'"));
        ASSERT_EQ(::chmod(tree.root().c_str(), 0755), 0);
        for (const auto& [folder, mode] : std::map<std::string, mode_t>{
                 {"", 02770}, {"/config", 02770}, {"/logs", 03770}, {"/work-temp", 03770}, {"/cache", 02770}})
            ASSERT_EQ(::chmod((data + folder).c_str(), mode), 0) << folder;
    }

    // cl.exe becomes a wrapper: the agent's compile of a pre-processed file
    // fails as a full disk would make it fail; every other compile is the real one.
    void failTheAgentsCompiles() const
    {
        wrapAgentCompiles(tree, "echo '" + std::string(kDiskFull) + "'\nexit 2\n");
    }
    static constexpr const char* kDiskFull =
        "c1xx : fatal error C1083: Cannot open compiler intermediate file: No space left on device";

    InstalledTree tree;
    RefusingLocalPort noScheduler;
    const unsigned agentPort = unusedLocalPort();
    std::unique_ptr<RunningProgram> agent;
    std::string project;
};
} // namespace

// A first install leaves the work folder root's; the agent runs as the
// service account. The session folder is that account's to use: the agent
// compiles every source, and the rebuild comes from its cache.
TEST_F(HookClusterUseEndToEndTest, SessionFolderIsSharedWithTheAgentsAccountNotWithTheWorkFoldersOwner)
{
    const TestAccounts accounts({{"quarn", TestAccounts::Kind::Service}});
    const struct group* services = ::getgrnam("quarn");
    if (::geteuid() != 0 || !accounts.failure().empty() || services == nullptr)
        GTEST_SKIP() << "an agent of another account than the work folder's owner needs root and the "
                        "service account to be started ("
                     << accounts.failure() << ")";
    const unsigned group = services->gr_gid;
    giveDataFoldersToRootAndTheAgentsGroup(group);
    startAgent(TestAccounts::uidOf("quarn"), group);
    ASSERT_FALSE(HasFatalFailure());
    const std::vector<std::string> sources = writeSources(3);
    const std::vector<std::string> arguments = withSources({"/c", "/nologo", "/Foobj/"}, sources);

    struct Build
    {
        const char* what;
        size_t agentCompiles; // in all, since the agent started
        std::string roads;
    };
    const std::vector<Build> builds = {{"the first build", 3, roadsLine(3, 0, 0)},
                                       {"its rebuild", 3, roadsLine(0, 3, 0)}};
    for (const Build& each : builds)
    {
        SCOPED_TRACE(each.what);
        const ProgramRun result = build(arguments);

        EXPECT_EQ(result.exitCode, 0) << result.output << result.errors;
        expectObjects(sources);
        EXPECT_EQ(agent->count(kCompiled), each.agentCompiles) << agent->log();
        EXPECT_EQ(agent->count("Access to file denied"), 0u) << agent->log();
        EXPECT_EQ(countOf(result.errors, "msbuild cl.exe [compile] building"), 0u) << result.errors;
        EXPECT_EQ(countOf(result.errors, each.roads), 1u) << result.errors;
        removeObjects(sources);
    }
}

// The hook cannot make its session folder (the work folder is read-only where
// it runs): it says so once, with the reason, before its first source, sends
// the agent no job and compiles every source itself.
TEST_F(HookClusterUseEndToEndTest, SessionTheAgentCannotReachIsSaidOnceAndItsSourcesAreCompiledHere)
{
    if (::geteuid() != 0 || !run("unshare --mount --propagation private true"))
        GTEST_SKIP() << "a read-only work folder for the hook alone needs root and a mount namespace";
    startAgent();
    ASSERT_FALSE(HasFatalFailure());
    const std::vector<std::string> sources = writeSources(3);
    const std::string workFolder = tree.path("var/opt/Quarn/work-temp");

    const ProgramRun result = build(withSources({"/c", "/nologo", "/Foobj/"}, sources),
                                    "mount --bind '" + workFolder + "' '" + workFolder +
                                        "' && mount -o remount,bind,ro '" + workFolder + "'");

    EXPECT_EQ(result.exitCode, 0) << result.output << result.errors;
    EXPECT_NE(result.output.find("Build succeeded."), std::string::npos) << result.output;
    expectObjects(sources);
    const std::string notice = fixedStartOf(Hook::Texts::SESSION_UNREACHABLE);
    EXPECT_EQ(countOf(result.errors, notice), 1u) << result.errors;
    const std::string::size_type said = result.errors.find(notice);
    ASSERT_NE(said, std::string::npos);
    EXPECT_NE(result.errors.find("Read-only file system", said), std::string::npos) << result.errors;
    EXPECT_LT(said, result.errors.find("[compile] building '")) << result.errors;
    EXPECT_EQ(countOf(result.errors, "Submitting BuildJob"), 0u) << result.errors;
    EXPECT_EQ(agent->count(kCompiled), 0u) << agent->log();
    EXPECT_EQ(countOf(result.errors, Hook::Texts::SUMMARY_NO_AGENT), 0u) << result.errors;
    EXPECT_EQ(countOf(result.errors, roadsLine(0, 0, 0)), 1u) << result.errors;
}

// Every compile through the agent fails for a reason of the machine. The one
// that the compile here does not reproduce is said once, with the agent's
// reason; the source with an error of its own fails here too and is not taken
// for the machine's failure; the summary counts every source as built here
// after a failed attempt.
TEST_F(HookClusterUseEndToEndTest, ClusterFailingForAReasonOfTheMachineIsSaidOnceAndCounted)
{
    failTheAgentsCompiles();
    startAgent();
    ASSERT_FALSE(HasFatalFailure());
    std::vector<std::string> sources = writeSources(3);
    writeTextFile(project + "/bad.cpp", "int bad() { return undeclared_name; }\n");

    const ProgramRun result =
        build(withSources({"/c", "/nologo", "/Foobj/"}, withSources(sources, {"bad.cpp"})));

    EXPECT_EQ(result.exitCode, 1) << result.output << result.errors;
    EXPECT_NE(result.output.find("Build FAILED."), std::string::npos) << result.output;
    EXPECT_EQ(countOf(result.output, "use of undeclared identifier 'undeclared_name'"), 1u) << result.output;
    expectObjects(sources);
    EXPECT_EQ(agent->count(kCompiled), 4u) << agent->log();
    const std::string notice = fixedStartOf(Hook::Texts::CLUSTER_FAILED_HERE);
    EXPECT_EQ(countOf(result.errors, notice), 1u) << result.errors;
    const std::string::size_type said = result.errors.find(notice);
    ASSERT_NE(said, std::string::npos);
    const std::string line = result.errors.substr(said, result.errors.find('\n', said) - said);
    EXPECT_NE(line.find(kDiskFull), std::string::npos) << line;
    EXPECT_EQ(line.find("bad.cpp"), std::string::npos) << line;
    EXPECT_EQ(countOf(result.errors, "Totals : compiles 4, cache hits 0"), 1u) << result.errors;
    EXPECT_EQ(countOf(result.errors, roadsLine(0, 0, 4)), 1u) << result.errors;
}

// Without any failure, no notice: the sources are counted as the cluster's.
TEST_F(HookClusterUseEndToEndTest, BuildThroughAWorkingAgentGivesNoNotice)
{
    startAgent();
    ASSERT_FALSE(HasFatalFailure());
    const std::vector<std::string> sources = writeSources(2);

    const ProgramRun result = build(withSources({"/c", "/nologo", "/Foobj/"}, sources));

    EXPECT_EQ(result.exitCode, 0) << result.output << result.errors;
    expectObjects(sources);
    for (const char* notice : {Hook::Texts::CLUSTER_FAILED_HERE, Hook::Texts::SESSION_UNREACHABLE})
        EXPECT_EQ(countOf(result.errors, fixedStartOf(notice)), 0u) << result.errors;
    EXPECT_EQ(countOf(result.errors, roadsLine(2, 0, 0)), 1u) << result.errors;
}
