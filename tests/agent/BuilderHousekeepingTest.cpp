// Housekeeping while the agent is idle: old hook logs, response-file copies and
// work directories go, younger ones stay, what cannot be removed is passed over
// (said once) without stopping the rest, nothing goes while a job is listed,
// the cache is trimmed to its size, and a stopped Builder's timer does nothing;
// at its start the agent removes the session folders it made in earlier runs,
// and no hook's.

#include "BuilderFixture.h"

#include "utils/Messages/MsgBuildJobSendInputFile.h"

#include <Poco/Path.h>
#include <Poco/Timer.h>

#include <algorithm>
#include <vector>

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace Quarn;
using namespace Quarn::AgentTesting;
using namespace Quarn::Utils::Build;

namespace
{
// While it lives, the calling thread (only) has none of the capabilities that
// let root pass over file permissions: a removal in a folder without write
// permission fails for root as it does for the agent's account in a folder
// that is not its own. Without these capabilities nothing changes.
class WithoutPermissionOverride
{
public:
    WithoutPermissionOverride()
    {
        if (::syscall(SYS_capget, &header, saved) != 0)
            return;
        __user_cap_data_struct reduced[2] = {saved[0], saved[1]};
        for (unsigned capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
            reduced[0].effective &= ~(1u << capability);
        dropped = ::syscall(SYS_capset, &header, reduced) == 0;
    }
    ~WithoutPermissionOverride()
    {
        if (dropped)
            ::syscall(SYS_capset, &header, saved);
    }
    WithoutPermissionOverride(const WithoutPermissionOverride&) = delete;
    WithoutPermissionOverride& operator=(const WithoutPermissionOverride&) = delete;

private:
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved[2] = {};
    bool dropped = false;
};

const std::string kWork = "var/opt/Quarn/work-temp/";

class BuilderHousekeepingTest : public BuilderFixture
{
protected:
    BuilderHousekeepingTest()
    {
        config->setInt("builder.timer_intervals.housekeeping_interval_milliseconds", 0);
    }

    // A file or directory below the tree, last modified the given days ago.
    std::string aged(const std::string& relative, int days, bool directory = false)
    {
        const std::string path =
            directory ? tree.write(relative + "/content", "x") : tree.write(relative, "x");
        return age(directory ? tree.path(relative) : path, days);
    }
    // The path, last modified the given days ago.
    static std::string age(const std::string& path, int days)
    {
        Poco::Timestamp when;
        when -= Poco::Timestamp::TimeDiff(days) * 86400 * 1000000 + 60 * 1000000;
        Poco::File(path).setLastModified(when);
        return path;
    }

    void makeAgedFiles()
    {
        oldLog = aged("var/opt/Quarn/logs/quarn-cl.1234.log", 5);
        youngLog = aged("var/opt/Quarn/logs/quarn-cl.1235.log", 4);
        oldResponse = aged("var/opt/Quarn/logs/quarn-cl.1236.rsp", 6);
        otherLog = aged("var/opt/Quarn/logs/quarn-agent.log", 30);
        logLikeDirectory = aged("var/opt/Quarn/logs/quarn-cl.77.log", 9, true);
        oldWork = aged("var/opt/Quarn/work-temp/22222222-3333-4444-5555-666666666666", 5, true);
        youngWork = aged("var/opt/Quarn/work-temp/11111111-2222-3333-4444-555555555555", 1, true);
        oldPlainFile = aged("var/opt/Quarn/work-temp/plain.txt", 20);
    }

    void tick()
    {
        Poco::Timer notStarted;
        builder->onTimer(notStarted);
    }

    // Three objects of 600 KiB in a cache of 1 MiB: a trim keeps one.
    void fillCacheBeyondItsSize()
    {
        cache = std::make_unique<Utils::Cache>();
        cache->initialize(true, tree.path("var/opt/Quarn/cache") + "/", "quarn-agent", 1, false, 500);
        for (int index = 0; index < 3; ++index)
        {
            const std::string object = tree.write("objects/" + std::to_string(index) + ".obj",
                                                  std::string(600 * 1024, char('a' + index)));
            cache->addEntry(hash("args " + std::to_string(index)), cache->createHashForFile(object),
                            std::to_string(index) + ".cpp", object, "out", kAgentUuid);
        }
        ASSERT_EQ(cache->getEntryCount(), 3u);
    }

    // The agent receives another agent's input file for the session on a
    // connection of its own, as when that agent hands it a job: the agent
    // makes a folder for it, whose name it gives.
    std::string receiveInput(const std::string& session)
    {
        TestSupport::LoopbackConnection connection;
        const std::string content = kSource;
        EXPECT_EQ(connection.client.sendBytes(content.data(), static_cast<int>(content.size())),
                  static_cast<int>(content.size()));
        Utils::MsgStreamSocket socket(&connection.accepted);
        const Utils::Messages::MsgBuildJobSendInputFile message(session, kJob, "s.cpp.i", "s.cpp.i",
                                                                content.size());
        EXPECT_EQ(builder->receiveInputFile(socket, message, ++connections),
                  Agent::InputFileReception::Received);
        std::vector<std::string> names;
        Poco::File(tree.path(kWork)).list(names);
        for (const std::string& name : names)
            if (name.rfind("peer-", 0) == 0 && exists(tree.path(kWork + name + "/" + session + "/s.cpp.i")))
                return name;
        ADD_FAILURE() << "no folder holds the input of " << session;
        return "none";
    }

    static constexpr const char* kJob = "9e4f5a6b-7c8d-4e9f-a0b1-c2d3e4f5a6b7";
    Poco::UInt64 connections = 0;

    // The agent ends without the jobs of its sessions (as after a crash, its
    // destructor removes no folder) and starts again.
    void restart()
    {
        builder.reset();
        log.clear();
        start();
    }

    static bool exists(const std::string& path) { return Poco::File(path).exists(); }

    std::string oldLog, youngLog, oldResponse, otherLog, logLikeDirectory, oldWork, youngWork, oldPlainFile;
};
} // namespace

TEST_F(BuilderHousekeepingTest, OldHookFilesAndWorkDirectoriesGoAndYoungerOnesStay)
{
    start();
    makeAgedFiles();
    tick();
    EXPECT_FALSE(exists(oldLog));
    EXPECT_FALSE(exists(oldResponse));
    EXPECT_FALSE(exists(oldWork));
    EXPECT_TRUE(exists(youngLog));
    EXPECT_TRUE(exists(otherLog));
    EXPECT_TRUE(exists(logLikeDirectory)) << "a directory named like a hook log is no log";
    EXPECT_TRUE(exists(youngWork));
    EXPECT_TRUE(exists(oldPlainFile)) << "plain files of the work directory stay";
}

// A starting agent builds no job of another agent yet: what earlier runs left in
// the session folders it made for such jobs (an input whose job never came, a
// compiler's object written after the agent died) goes at once. Session
// folders of hooks stay, even of the agent's own account: a hook builds on
// without its agent. Nothing else of the work directory goes, and a link at a
// recorded name is not followed.
TEST_F(BuilderHousekeepingTest, AStartingAgentRemovesTheSessionFoldersItMadeAndNoHooks)
{
    const std::string made = "6a1f2b3c-4d5e-4f60-8a7b-8c9d0e1f2a3b";
    const std::string linked = "8c3f4d5e-6f70-4182-8c9d-0e1f2a3b4c5d";
    const std::string hooks = "7b2e3c4d-5e6f-4071-9b8c-9d0e1f2a3b4c";
    start();
    const std::string madeFolder = receiveInput(made);
    const std::string linkedFolder = receiveInput(linked);
    const std::string object = tree.write(kWork + madeFolder + "/deep/s.obj", "x");
    const std::string hookInput = tree.write(kWork + hooks + "/s.cpp.i", "x");
    const std::string other = tree.write(kWork + "not-a-session/keep.txt", "x");
    const std::string plain = tree.write(kWork + "plain.txt", "x");
    Poco::File(tree.path(kWork + linkedFolder)).remove(true);
    const std::string target = tree.write("elsewhere/keep.txt", "x");
    Poco::File(tree.path("elsewhere")).linkTo(tree.path(kWork + linkedFolder), Poco::File::LINK_SYMBOLIC);

    restart();

    EXPECT_FALSE(exists(tree.path(kWork + madeFolder)));
    EXPECT_TRUE(exists(hookInput)) << "a hook's session folder is not the agent's to remove";
    EXPECT_TRUE(exists(other));
    EXPECT_TRUE(exists(plain));
    EXPECT_TRUE(exists(target)) << "a link is never followed";
    EXPECT_TRUE(log.contains("Removed the work files of 1 sessions of earlier runs from '"));

    restart();
    EXPECT_EQ(log.count("sessions of earlier runs"), 0u) << "the record keeps no folder that is gone";
    EXPECT_TRUE(exists(hookInput));
}

// Only this account writes the record: one that another account put in the
// shared work directory is removed unread, and the folders it names stay.
TEST_F(BuilderHousekeepingTest, ARecordOfSessionFoldersThatIsAnotherAccountsIsNotRead)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a file to another account needs root";
    const std::string session = "6a1f2b3c-4d5e-4f60-8a7b-8c9d0e1f2a3b";
    start();
    const std::string folder = receiveInput(session);
    const std::string record = tree.path(kWork + "quarn-agent.sessions");
    ASSERT_EQ(::chown(record.c_str(), 4242, 4242), 0);

    restart();

    EXPECT_TRUE(exists(tree.path(kWork + folder + "/" + session + "/s.cpp.i")));
    EXPECT_FALSE(exists(record));
    EXPECT_FALSE(log.contains("sessions of earlier runs"));
}

// What the agent cannot remove in a pass that has old files of every kind to
// purge and a cache beyond its size.
enum class Unremovable
{
    // The hook's old files, in a log folder that is not the agent's to write
    // (as a first install left it, owned by root).
    HookFilesInALogFolderNotTheAgents,
    // An old work folder that holds a folder the agent may not write.
    AWorkFolderHoldingAFolderNotTheAgents
};

class BuilderHousekeepingUnremovableTest : public BuilderHousekeepingTest,
                                           public ::testing::WithParamInterface<Unremovable>
{
protected:
    ~BuilderHousekeepingUnremovableTest() override
    {
        for (const std::string& folder : locked)
            ::chmod(folder.c_str(), 0755);
    }

    // Takes write permission from the folder.
    void lockFolder(const std::string& folder)
    {
        ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
        locked.push_back(folder);
    }

    // Makes the case's old entries unremovable; their paths.
    std::vector<std::string> lockUp()
    {
        if (GetParam() == Unremovable::HookFilesInALogFolderNotTheAgents)
        {
            lockFolder(tree.path("var/opt/Quarn/logs"));
            return {oldLog, oldResponse};
        }
        const std::string work = kWork + "44444444-5555-6666-7777-888888888888";
        tree.write(work + "/inner/content", "x");
        lockFolder(tree.path(work + "/inner"));
        return {age(tree.path(work), 9)};
    }

    std::vector<std::string> locked;
};

TEST_P(BuilderHousekeepingUnremovableTest, IsSaidOnceAndPassedOverAndTheRestOfThePassRuns)
{
    fillCacheBeyondItsSize();
    start();
    makeAgedFiles();
    const std::string otherOldWork = aged(kWork + "33333333-4444-5555-6666-777777777777", 7, true);
    const std::vector<std::string> unremovable = lockUp();
    std::vector<std::string> removable{oldLog, oldResponse, oldWork, otherOldWork};
    for (const std::string& path : unremovable)
        removable.erase(std::remove(removable.begin(), removable.end(), path), removable.end());

    {
        WithoutPermissionOverride asTheAgentsAccount;
        tick();
        tick();
    }

    for (const std::string& path : unremovable)
    {
        EXPECT_TRUE(exists(path)) << path;
        EXPECT_EQ(log.count("Could not purge '" + path + "'"), 1u) << path;
    }
    for (const std::string& path : removable)
        EXPECT_FALSE(exists(path)) << path;
    EXPECT_EQ(cache->getEntryCount(), 1u) << "the cache is trimmed after the files";
    EXPECT_FALSE(log.contains("Builder Timer"));
}

INSTANTIATE_TEST_SUITE_P(Housekeeping, BuilderHousekeepingUnremovableTest,
                         ::testing::Values(Unremovable::HookFilesInALogFolderNotTheAgents,
                                           Unremovable::AWorkFolderHoldingAFolderNotTheAgents),
                         [](const ::testing::TestParamInfo<Unremovable>& param)
                         {
                             return param.param == Unremovable::HookFilesInALogFolderNotTheAgents
                                        ? "HookFilesInALogFolderNotTheAgents"
                                        : "AWorkFolderHoldingAFolderNotTheAgents";
                         });

TEST_F(BuilderHousekeepingTest, NothingIsPurgedWhileAJobIsListed)
{
    online = true; // the job waits for the scheduler
    start();
    makeAgedFiles();
    BuildJobPtr job = preProcessedJob("listed", Unscheduled);
    ASSERT_TRUE(builder->enqueueBuildJob(job, {3, true}));
    tick();
    EXPECT_TRUE(exists(oldLog));
    EXPECT_TRUE(exists(oldWork));

    builder->cancelBuildJobsForConnection(3);
    ASSERT_EQ(builder->getNumberOfBuildJobs(), 0u);
    tick();
    EXPECT_FALSE(exists(oldLog));
    EXPECT_FALSE(exists(oldWork));
}

TEST_F(BuilderHousekeepingTest, TheCacheIsTrimmedToItsSize)
{
    fillCacheBeyondItsSize();
    start();
    tick();
    EXPECT_LE(cache->getTotalBytes(), Poco::UInt64(1024 * 1024));
    EXPECT_EQ(cache->getEntryCount(), 1u);
}

TEST_F(BuilderHousekeepingTest, AfterStopTheTimerDoesNothing)
{
    start();
    makeAgedFiles();
    builder->stop();
    tick();
    EXPECT_TRUE(exists(oldLog));
    EXPECT_TRUE(exists(oldWork));
}

TEST_F(BuilderHousekeepingTest, TheTimerRunsHousekeepingWhileTheAgentIsIdle)
{
    config->setInt("builder.timer_intervals.start_interval_milliseconds", 10);
    config->setInt("builder.timer_intervals.periodic_interval_milliseconds", 20);
    makeAgedFiles();
    start();
    EXPECT_TRUE(waitFor([&] { return !exists(oldLog) && !exists(oldWork); }));
    EXPECT_TRUE(exists(youngLog));
}
