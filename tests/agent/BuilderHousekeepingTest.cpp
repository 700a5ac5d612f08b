// Housekeeping while the agent is idle: old hook logs, response-file copies and
// work directories go, younger ones stay, nothing goes while a job is listed,
// the cache is trimmed to its size, and a stopped Builder's timer does nothing;
// at its start the agent removes the session folders of earlier runs.

#include "BuilderFixture.h"

#include <Poco/Path.h>
#include <Poco/Timer.h>

using namespace Quarn;
using namespace Quarn::AgentTesting;
using namespace Quarn::Utils::Build;

namespace
{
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
        const std::string target = directory ? tree.path(relative) : path;
        Poco::Timestamp when;
        when -= Poco::Timestamp::TimeDiff(days) * 86400 * 1000000 + 60 * 1000000;
        Poco::File(target).setLastModified(when);
        return target;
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

// A starting agent has no session yet: what earlier runs left in session
// folders (a killed agent's, or its compilers' objects written after it died)
// goes at once, and nothing else of the work directory.
TEST_F(BuilderHousekeepingTest, AStartingAgentRemovesTheSessionFoldersOfEarlierRuns)
{
    const std::string work = "var/opt/Quarn/work-temp/";
    const std::string session = tree.write(work + "6a1f2b3c-4d5e-4f60-8a7b-8c9d0e1f2a3b/s.cpp.i", "x");
    const std::string object = tree.write(work + "7b2e3c4d-5e6f-4071-9b8c-9d0e1f2a3b4c/deep/s.obj", "x");
    const std::string other = tree.write(work + "not-a-session/keep.txt", "x");
    const std::string plain = tree.write(work + "plain.txt", "x");
    const std::string target = tree.write("elsewhere/keep.txt", "x");
    Poco::File(tree.path("elsewhere"))
        .linkTo(tree.path(work + "8c3f4d5e-6f70-4182-8c9d-0e1f2a3b4c5d"), Poco::File::LINK_SYMBOLIC);

    start();

    EXPECT_FALSE(exists(Poco::Path(session).parent().toString()));
    EXPECT_FALSE(exists(object));
    EXPECT_TRUE(exists(other));
    EXPECT_TRUE(exists(plain));
    EXPECT_TRUE(exists(target)) << "a link is never followed";
    EXPECT_TRUE(log.contains("Removed the work files of 2 sessions of earlier runs from '"));
}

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
