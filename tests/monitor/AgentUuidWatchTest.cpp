/*
 * Tests AgentUuidWatch on the agent's dynamic config file. The static waitForUuid looks at the
 * file, then calls the given pause function with 200 ms between looks. It stops when a uuid
 * element is found, when the pause function returns false, or when AgentUuidWatch::checks pauses
 * have passed, and it returns the uuid or an empty string. A watch object runs that wait in the
 * background and reports its result through a callback; destroying the watch ends the wait early.
 * Reports gathers those callbacks under a mutex so a test can wait for them with a deadline.
 */
#include "monitor/AgentUuidWatch.h"
#include "MonitorTestTree.h"
#include "support/LogCapture.h"
#include "support/TestAccounts.h"

#include <Poco/File.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <unistd.h>
#include <vector>

namespace Quarn::Monitor
{
namespace
{
using Testing::MonitorTestTree;

class AgentUuidWatchTest : public ::testing::Test
{
protected:
    // The file sits in the test tree's config directory, so each test starts from its own tree.
    std::string path() const { return test.configDirectory() + "quarn-agent.dynamic.xml"; }

    MonitorTestTree test;
};

TEST_F(AgentUuidWatchTest, TheFileIsLookedAtUntilItHoldsTheUuid)
{
    // Each step writes its content right after the pause of that number.
    struct Step
    {
        int pause;
        const char* content;
    };
    // Appears late, first half-written, then without the uuid, then complete.
    const std::vector<Step> steps{{3, "<config><agent>"},
                                  {5, "<config><agent><slots>2</slots></agent></config>"},
                                  {8, "<config><agent><uuid>B-2</uuid></agent></config>"}};
    // Pauses are counted by the lambda, which also writes the file, so the wait runs without any
    // real sleeping.
    int pauses = 0;
    const std::string uuid =
        AgentUuidWatch::waitForUuid(path(),
                                    [&](long milliseconds)
                                    {
                                        EXPECT_EQ(milliseconds, 200);
                                        ++pauses;
                                        for (const Step& step : steps)
                                            if (step.pause == pauses)
                                                MonitorTestTree::writeFile(path(), step.content);
                                        // Returning true lets the wait go on; only a false return
                                        // ends it early.
                                        return true;
                                    });
    // The uuid first appears during pause 8 and is found on the next look, so exactly 8 pauses
    // happen. The half-written and uuid-less contents did not end the wait.
    EXPECT_EQ(pauses, 8);
    EXPECT_EQ(uuid, "B-2");
}

TEST_F(AgentUuidWatchTest, TheWaitEndsAfterItsChecksOrWhenItIsEnded)
{
    struct Case
    {
        const char* content; // null: no file
        int endAfterPauses;  // 0: never ended early
        int expectedPauses;
        const char* logged;
    };
    // Three of the cases never yield a uuid and pause exactly checks times: no file, a file
    // without a uuid, and a file that never parses. Only the unparsable file is logged. The last
    // case ends on its third pause because the lambda returns false there.
    for (const Case& c :
         {Case{nullptr, 0, AgentUuidWatch::checks, nullptr},
          Case{"<config><agent><slots>2</slots></agent></config>", 0, AgentUuidWatch::checks, nullptr},
          Case{"<config><agent>", 0, AgentUuidWatch::checks, "quarn-agent.dynamic.xml"},
          Case{nullptr, 3, 3, nullptr}})
    {
        SCOPED_TRACE(c.content != nullptr ? c.content : "no file");
        if (c.content != nullptr)
            MonitorTestTree::writeFile(path(), c.content);
        TestSupport::LogCapture log;
        int pauses = 0;
        const std::string uuid =
            AgentUuidWatch::waitForUuid(path(), [&](long) { return ++pauses != c.endAfterPauses; });
        EXPECT_EQ(uuid, "");
        EXPECT_EQ(pauses, c.expectedPauses);
        if (c.logged != nullptr)
        {
            EXPECT_EQ(log.count(c.logged), 1u) << "a file that never parses is logged once";
        }
        // The file is removed so the next case starts with no file unless it writes one.
        if (Poco::File(path()).exists())
            Poco::File(path()).remove(false);
    }
}

// The agent's dynamic file that a member of the group put there (or a link of
// theirs) is never read: the wait ends at its first look and says why. Root's
// and the service account's are read.
TEST_F(AgentUuidWatchTest, AFileOfAMemberOfTheGroupEndsTheWaitUnread)
{
    // Real service and group-member accounts are needed to own the planted files; without them the
    // test is skipped rather than failed.
    TestSupport::TestAccounts accounts(
        {{MonitorTestTree::kServiceAccount, TestSupport::TestAccounts::Kind::Service},
         {MonitorTestTree::kMember, TestSupport::TestAccounts::Kind::Member}});
    if (!accounts.failure().empty())
        GTEST_SKIP() << accounts.failure();
    // Each row plants a file holding uuid E-5, owned as the row's title describes. The ownership
    // verdict comes at the first look, before any pause: readable rows return E-5 with no log
    // line, and the others return empty with one log line.
    for (const MonitorTestTree::PlantedAgentFile& row : MonitorTestTree::plantedAgentFiles())
    {
        SCOPED_TRACE(row.title);
        ::unlink(path().c_str());
        ASSERT_TRUE(test.plantAgentFile(row, "E-5"));
        TestSupport::LogCapture log;
        int pauses = 0;
        const std::string uuid = AgentUuidWatch::waitForUuid(path(),
                                                             [&](long)
                                                             {
                                                                 ++pauses;
                                                                 return true;
                                                             });
        EXPECT_EQ(uuid, row.read ? "E-5" : "");
        EXPECT_EQ(pauses, 0);
        EXPECT_EQ(log.count("the configuration file '" + path() + "' belongs to the account"),
                  row.read ? 0u : 1u);
    }
}

// What a watch reported, waited for with a deadline.
class Reports
{
public:
    // The push happens under the lock and the notify after the lock is released, so a waiter in
    // first() sees the new entry.
    void add(const std::string& uuid)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            reported.push_back(uuid);
        }
        changed.notify_all();
    }
    // Waits up to the deadline for the first report and returns it, or nullopt if none came. The
    // predicate also covers a report made before the wait began.
    std::optional<std::string> first(std::chrono::seconds deadline)
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (!changed.wait_for(lock, deadline, [this] { return !reported.empty(); }))
            return std::nullopt;
        return reported.front();
    }
    size_t count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return reported.size();
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> reported;
};

TEST_F(AgentUuidWatchTest, AWatchReportsTheUuidOnceTheAgentWritesIt)
{
    Reports reports;
    AgentUuidWatch watch(path(), [&](const std::string& uuid) { reports.add(uuid); });
    // The file is written after the watch exists, so the uuid is found by the watch's repeated
    // looks, not by its first one.
    test.writeConfig(test.configDirectory(), "quarn-agent.dynamic.xml", "<agent><uuid>D-4</uuid></agent>");
    EXPECT_EQ(reports.first(std::chrono::seconds(30)), std::optional<std::string>("D-4"));
}

// The watch is destroyed straight away. Its destructor must end the wait early rather than wait
// out the whole wait, and no report may be made.
TEST_F(AgentUuidWatchTest, AWatchEndedEarlyReportsNothingAndDoesNotWaitOut)
{
    Reports reports;
    const auto started = std::chrono::steady_clock::now();
    {
        AgentUuidWatch watch(path(), [&](const std::string& uuid) { reports.add(uuid); });
    }
    // The whole wait is 25 pauses of 200 ms.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
    EXPECT_EQ(reports.count(), 0u);
}

TEST_F(AgentUuidWatchTest, AWatchThatRunsOutReportsAnEmptyUuid)
{
    Reports reports;
    AgentUuidWatch watch(path(), [&](const std::string& uuid) { reports.add(uuid); });
    // No file is ever written, so the watch runs out and reports an empty uuid once. The 60 s
    // deadline leaves room beyond the 5 s wait.
    EXPECT_EQ(reports.first(std::chrono::seconds(60)), std::optional<std::string>(""));
}
} // namespace
} // namespace Quarn::Monitor
