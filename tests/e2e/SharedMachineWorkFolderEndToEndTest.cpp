// What a member of the group `quarn` can make the agent do through the folders
// every member writes (the work folder and all below it, the log folder), on
// a shared build machine (the accounts and the cluster are
// SharedMachineFixture's; the agent runs as the service account):
//   - the age purge removes an old folder of a member's without following a
//     folder that the member swaps for a link below it, over and over
//     (renameat2 RENAME_EXCHANGE): nothing of the services' cache nor of
//     another developer's files in the log folder goes;
//   - a FIFO that a member makes at the name of one of the agent's own records
//     in the work folder is neither waited on nor read: the agent starts,
//     listens, and removes it with a log line;
//   - a hard link that a member makes in their own session folder to a file of
//     the services' account (where the kernel allows it) is not copied nor
//     compiled by the agent: it is refused as "not a file of the session's
//     account", and nothing of the file reaches the member or the log.

#include "support/InstalledTree.h"
#include "support/ItemStates.h"
#include "support/ProtocolClient.h"
#include "support/SharedMachine.h"
#include "support/TempTree.h"
#include "support/TextAndWaits.h"
#include "utils/Build/BuildJob.h"
#include "utils/DefaultConfigTexts.h"
#include "utils/FoundationTexts.h"
#include "utils/Messages/MsgBuildJobResult.h"
#include "utils/Messages/MsgBuildJobSubmit.h"
#include "utils/Messages/MsgBuildJobSubmitResponse.h"
#include "utils/Messages/MsgBuildJobWaitForResult.h"

#include <Poco/File.h>
#include <Poco/UUIDGenerator.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace Quarn;
using namespace Quarn::TestSupport;

namespace
{
const char* const kPurgeDone = "Purging old \"temporary_work_path\" directories - finished";

std::string newUuid()
{
    return Poco::UUIDGenerator::defaultGenerator().createRandom().toString();
}

class SharedMachineWorkFolderEndToEndTest : public SharedMachineFixture
{
protected:
    std::string dataFolder(const std::string& name) const
    {
        return cluster->initiatingTree.path("var/opt/Quarn/" + name);
    }
    std::string workFolder() const { return dataFolder("work-temp"); }
};

// ---- The age purge ------------------------------------------------------------

// Where the member's link leads, and whose files lie there.
struct PurgeTarget
{
    const char* folder; // below the data folder
    const char* prefix; // of the victims' names there
    const char* suffix;
    const char* owner; // "service" or "other"
};

class SharedMachinePurgeSwapTest : public SharedMachineWorkFolderEndToEndTest,
                                   public ::testing::WithParamInterface<PurgeTarget>
{
};

// The member makes a folder in the work folder, 10 days old, and in it
// folders whose files are named as the victims, each beside a link to the
// target folder; a process of the member's exchanges each pair's names without
// pause (and puts a link back at a name the purge freed) while the agent
// starts and purges (3 s after its start, then again). Every victim stays.
TEST_P(SharedMachinePurgeSwapTest, APurgeFollowsNoFolderThatAMemberSwapsForALink)
{
    constexpr int kPairs = 4;
    const PurgeTarget target = GetParam();
    const std::string targetFolder = dataFolder(target.folder);
    const std::string owner = std::string(target.owner) == "service" ? kServiceAccount : kOtherDeveloper;
    std::vector<std::string> victims;
    std::string names;
    for (int index = 0; index < 40; ++index)
    {
        const std::string name = target.prefix + std::to_string(90000 + index) + target.suffix;
        victims.push_back(targetFolder + "/" + name);
        names += " " + name;
        writeTextFile(victims.back(), "kept\n");
        runProgram("/bin/chown", {owner + ":" + kServiceAccount, victims.back()}, "/", {});
    }

    // work-temp/<old>/swapped<N>/{real,link}: the exchanges change
    // swapped<N>, never the old folder's time.
    const std::string old = workFolder() + "/" + newUuid();
    std::string commands = "umask 002";
    std::vector<std::pair<std::string, std::string>> pairs;
    for (int pair = 0; pair < kPairs; ++pair)
    {
        const std::string swapped = old + "/swapped" + std::to_string(pair);
        pairs.emplace_back(swapped + "/real", swapped + "/link");
        commands += " && mkdir -p '" + swapped + "/real' && (cd '" + swapped + "/real' && touch" + names +
                    ") && ln -s '" + targetFolder + "' '" + swapped + "/link'";
    }
    const ProgramRun made = runAs(kDeveloper, commands + " && touch -d '10 days ago' '" + old + "'");
    ASSERT_EQ(made.exitCode, 0) << made.errors;
    const std::string stop = workFolder() + "/" + newUuid() + ".stop";

    auto swapping = std::async(
        std::launch::async,
        [&]
        {
            return runAsAccount(
                kDeveloper,
                [&]
                {
                    long exchanges = 0;
                    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(240);
                    while (::access(stop.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < end)
                        for (int burst = 0; burst < 1000; ++burst)
                            for (const auto& [real, link] : pairs)
                            {
                                if (::renameat2(AT_FDCWD, real.c_str(), AT_FDCWD, link.c_str(),
                                                RENAME_EXCHANGE) == 0)
                                {
                                    ++exchanges;
                                    continue;
                                }
                                if (errno != ENOENT)
                                    return std::to_string(exchanges) + " then " + std::strerror(errno);
                                struct stat info;
                                for (const std::string& name : {real, link})
                                    if (::lstat(name.c_str(), &info) != 0)
                                        (void)::symlink(targetFolder.c_str(), name.c_str());
                            }
                    return std::to_string(exchanges);
                });
        });

    // A purge that met an error tries again by itself (every 5 idle minutes
    // by default): here every half second, five purges.
    const std::string agentConfig = dataFolder("config/quarn-agent.xml");
    std::string configText = TempTree::read(agentConfig);
    configText.insert(
        configText.rfind("</config>"),
        "<builder><timer_intervals><periodic_interval_milliseconds>500</periodic_interval_milliseconds>"
        "<housekeeping_interval_milliseconds>0</housekeeping_interval_milliseconds>"
        "</timer_intervals></builder>");
    writeTextFile(agentConfig, configText);
    cluster->startCluster(false, false);
    const bool purged =
        !HasFatalFailure() && waitFor([&] { return cluster->initiating->count(kPurgeDone) >= 5; });
    writeTextFile(stop, "stop\n");
    const std::string exchanges = swapping.get();
    ASSERT_TRUE(purged) << "the purge never ended" << cluster->clusterLogs();
    std::vector<std::string> gone;
    for (const std::string& victim : victims)
        if (!Poco::File(victim).exists())
            gone.push_back(victim);
    EXPECT_TRUE(gone.empty()) << gone.size() << " of " << victims.size() << " removed, such as "
                              << gone.front() << " (exchanges: " << exchanges << ")";
    runProgram("/bin/rm", {"-rf", old, stop}, "/", {});
}

INSTANTIATE_TEST_SUITE_P(Targets, SharedMachinePurgeSwapTest,
                         ::testing::Values(PurgeTarget{"cache", "entry-", ".obj", "service"},
                                           PurgeTarget{"logs", "quarn-cl.", ".rsp", "other"}),
                         [](const ::testing::TestParamInfo<PurgeTarget>& row)
                         { return std::string(row.param.folder); });

// ---- The agent's own records --------------------------------------------------

class SharedMachineRecordFifoTest : public SharedMachineWorkFolderEndToEndTest,
                                    public ::testing::WithParamInterface<const char*>
{
};

// While no compile runs the record's name in the work folder is free: a
// member makes a FIFO there. The agent starts and listens, and the FIFO is
// gone, said in the log.
TEST_P(SharedMachineRecordFifoTest, AFifoAtARecordsNameHoldsNoStart)
{
    const std::string fifo = workFolder() + "/" + GetParam();
    const ProgramRun made = runAs(kDeveloper, "mkfifo -m 666 '" + fifo + "'");
    ASSERT_EQ(made.exitCode, 0) << made.errors;

    cluster->startCluster(false, false);
    if (HasFatalFailure())
    {
        // An agent held in the FIFO's open is let go, so that it can stop.
        const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0)
            ::close(writer);
        FAIL() << "the agent did not start";
    }
    EXPECT_EQ(cluster->initiating->count("Removed '" + fifo + "' unread"), 1u) << cluster->clusterLogs();
    struct stat info;
    EXPECT_FALSE(::lstat(fifo.c_str(), &info) == 0 && S_ISFIFO(info.st_mode)) << "the FIFO stayed";
}

INSTANTIATE_TEST_SUITE_P(Records, SharedMachineRecordFifoTest,
                         ::testing::Values("quarn-agent.compiles", "quarn-agent.sessions"),
                         [](const ::testing::TestParamInfo<const char*>& row)
                         {
                             std::string name =
                                 std::string(row.param).substr(std::string("quarn-agent.").size());
                             return name;
                         });

// ---- What the agent copies from a session folder ---------------------------------

// The kernel's protection of hard links, set to the kernel's own default (off)
// while it lives and restored after.
class UnprotectedHardLinks
{
public:
    UnprotectedHardLinks()
    {
        std::ifstream current(kSetting);
        current >> saved;
        std::ofstream(kSetting) << "0\n";
        std::ifstream now(kSetting);
        std::string value;
        now >> value;
        set = value == "0";
    }
    ~UnprotectedHardLinks()
    {
        if (!saved.empty())
            std::ofstream(kSetting) << saved << "\n";
    }
    UnprotectedHardLinks(const UnprotectedHardLinks&) = delete;
    UnprotectedHardLinks& operator=(const UnprotectedHardLinks&) = delete;

    bool isSet() const { return set; }

private:
    static constexpr const char* kSetting = "/proc/sys/fs/protected_hardlinks";
    std::string saved;
    bool set = false;
};

// The member's job of `input` in their session, submitted as the hook does, and
// the agent's answer and result as one text.
std::string submitAsHook(unsigned port, const std::string& workFolder, const std::string& session,
                         const std::string& source)
{
    using Utils::Build::BuildJob;
    auto job = std::make_shared<BuildJob>(session, BuildJob::PRE_PROCESS_AND_COMPILE, source,
                                          std::vector<std::string>{"/c", "/nologo", "/E", "/Foobj/"}, "/",
                                          workFolder + "/", "VisualStudio.17.Release", "17.0", "x64",
                                          "14.38.33130", "10.0.22621.0", "");
    setBuildStatus(*job->getBuildJobItems().front(), Utils::Build::Succeeded);
    ProtocolClient hook(port);
    if (!hook.connect() || hook.handshake(Utils::DEFAULT_CLUSTER_SECRET_KEY, "quarn-cl") != 0 ||
        !hook.send(Utils::Messages::MsgBuildJobSubmit(job)))
        return "no submission";
    auto response = hook.receiveAs<Utils::Messages::MsgBuildJobSubmitResponse>(20000);
    if (!response)
        return "no answer";
    std::string text = "status " + std::to_string(static_cast<int>(response->getStatus())) + " " +
                       response->getStatusDescription() + "\n";
    const std::string item = job->getBuildJobItems().front()->getNextBuildJobItem()->getUuid();
    if (response->getStatus() != 0 ||
        !hook.send(Utils::Messages::MsgBuildJobWaitForResult(job->getUuid(), item)))
        return text;
    auto result = hook.receiveResult(120000);
    if (!result)
        return text + "no result";
    return text + "exit " + std::to_string(result->getExitStatus()) + "\n" + result->getOutput();
}

// The member makes a session folder of their own and in it a hard link to the
// cluster secret's file (the services' account's, mode 0600) as a job's
// pre-processed input, and has the agent compile it with /E: the agent copies
// nothing of it, says why, and the member's hook would build the source
// itself; the secret shows nowhere.
TEST_F(SharedMachineWorkFolderEndToEndTest, AHardLinkToAServicesFileIsNoInputOfTheSession)
{
    UnprotectedHardLinks unprotected;
    if (!unprotected.isSet())
        GTEST_SKIP() << "fs.protected_hardlinks cannot be set to 0 here (not root)";
    cluster->startCluster(false, false);
    ASSERT_FALSE(HasFatalFailure());
    const std::string secretFile = dataFolder("config/") + Utils::Texts::CLUSTER_SECRET_CONFIG_FILE_NAME;
    ASSERT_TRUE(Poco::File(secretFile).exists());
    const std::string secret = Utils::DEFAULT_CLUSTER_SECRET_KEY;
    const std::string work = workFolder();
    const std::string session = newUuid();
    const unsigned port = cluster->initiatingPort;

    const std::string report =
        runAsAccount(kDeveloper,
                     [&]
                     {
                         const std::string own = work + "/" + session;
                         ::umask(0);
                         if (::mkdir(own.c_str(), 0770) != 0)
                             return std::string("no session folder");
                         if (::link(secretFile.c_str(), (own + "/mine.cpp.i").c_str()) != 0)
                             return "no link: " + std::to_string(errno);
                         return submitAsHook(port, work, session, "mine.cpp");
                     });
    EXPECT_EQ(report.find("no link"), std::string::npos) << report;
    EXPECT_EQ(report.find(secret), std::string::npos) << report;
    EXPECT_EQ(cluster->initiating->count(secret), 0u) << "the secret is in the agent's log";
    EXPECT_EQ(cluster->initiating->count("mine.cpp.i' is not a file of the session's account"), 1u)
        << report << cluster->clusterLogs();
    EXPECT_NE(report.find("Its hook builds the source itself"), std::string::npos) << report;
    runProgram("/bin/rm", {"-rf", work + "/" + session}, "/", {});
}
} // namespace
