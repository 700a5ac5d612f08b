#include "agent/LockOrder.h"

#include <Poco/Mutex.h>

#include <gtest/gtest.h>

using Quarn::Agent::LockOrder;

// In every build, taking a lock of an earlier rank while one of a later rank is
// held ends the program with a line that names both ranks.
TEST(LockOrderDeathTest, TakingTwoLocksAgainstTheOrderEndsTheProgram)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case
    {
        LockOrder::Rank held;
        LockOrder::Rank taken;
    } cases[] = {{LockOrder::Slots, LockOrder::Jobs},
                 {LockOrder::Leaf, LockOrder::Stats},
                 {LockOrder::SessionFolders, LockOrder::PassedOver}};
    for (const Case& c : cases)
    {
        Poco::FastMutex first;
        Poco::FastMutex second;
        const std::string line = "Lock order violated: a lock of rank " + std::to_string(c.taken) +
                                 " was taken while one of rank " + std::to_string(c.held) + " is held";
        EXPECT_DEATH(
            {
                Poco::FastMutex::ScopedLock heldLock(first);
                LockOrder heldOrder(c.held);
                Poco::FastMutex::ScopedLock takenLock(second);
                LockOrder takenOrder(c.taken);
            },
            line);
    }
}

// The order, a rank taken again (the list's read lock inside itself) and an
// earlier rank once the later one is released all pass.
TEST(LockOrder, TheOrderTheSameRankAgainAndAnEarlierRankAfterTheReleasePass)
{
    {
        LockOrder jobs(LockOrder::Jobs);
        LockOrder jobsAgain(LockOrder::Jobs);
        LockOrder slots(LockOrder::Slots);
        {
            LockOrder leaf(LockOrder::Leaf);
        }
        LockOrder stats(LockOrder::Stats);
    }
    LockOrder jobs(LockOrder::Jobs);
    SUCCEED();
}
