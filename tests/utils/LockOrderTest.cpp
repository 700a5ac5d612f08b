#include "utils/LockOrder.h"
#include "utils/LockedField.h"
#include "utils/RankedRWLock.h"

#include <Poco/Mutex.h>

#include <gtest/gtest.h>

#include <string>

using Quarn::Utils::LockOrder;
using Quarn::Utils::RankedRWLock;

namespace
{
std::string violation(LockOrder::Rank taken, LockOrder::Rank held)
{
    return "Lock order violated: a lock of rank " + std::to_string(taken) + " was taken while one of rank " +
           std::to_string(held) + " is held";
}
} // namespace

// In every build, taking a lock of an earlier rank while one of a later rank is
// held, or a leaf while a leaf is held, ends the program with a line that names
// both ranks.
TEST(LockOrderDeathTest, TakingTwoLocksAgainstTheOrderEndsTheProgram)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case
    {
        LockOrder::Rank held;
        LockOrder::Rank taken;
    } cases[] = {{LockOrder::Slots, LockOrder::Jobs},          {LockOrder::Leaf, LockOrder::Stats},
                 {LockOrder::Leaf, LockOrder::SessionFolders}, {LockOrder::Leaf, LockOrder::Leaf},
                 {LockOrder::ItemState, LockOrder::Leaf},      {LockOrder::Innermost, LockOrder::ItemState},
                 {LockOrder::Innermost, LockOrder::Jobs}};
    for (const Case& c : cases)
    {
        Poco::FastMutex first;
        Poco::FastMutex second;
        EXPECT_DEATH(
            {
                LockOrder heldOrder(c.held);
                Poco::FastMutex::ScopedLock heldLock(first);
                LockOrder takenOrder(c.taken);
                Poco::FastMutex::ScopedLock takenLock(second);
            },
            violation(c.taken, c.held));
    }
}

// An item's lock (a ranked read-write lock) read under the job-state lock is in
// order; the job-state lock taken while the item's lock is held is not, whether
// the item's lock is held through a guard or through readLocked's.
TEST(LockOrderDeathTest, ARankedReadWriteLockChecksTheOrderThroughEachOfItsGuards)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    RankedRWLock itemLock(LockOrder::Innermost);
    int field = 1;
    {
        LockOrder state(LockOrder::ItemState);
        EXPECT_EQ(Quarn::Utils::readLocked(itemLock, field), 1);
        Quarn::Utils::writeLocked(itemLock, field, 2);
        RankedRWLock::ReadGuard read(itemLock);
    }
    EXPECT_DEATH(
        {
            RankedRWLock::ReadGuard read(itemLock);
            LockOrder state(LockOrder::ItemState);
        },
        violation(LockOrder::ItemState, LockOrder::Innermost));
    EXPECT_DEATH(
        {
            RankedRWLock::WriteGuard write(itemLock);
            LockOrder state(LockOrder::ItemState);
        },
        violation(LockOrder::ItemState, LockOrder::Innermost));
    RankedRWLock leafLock(LockOrder::Leaf);
    EXPECT_DEATH(
        {
            LockOrder held(LockOrder::Leaf);
            Quarn::Utils::readLocked(leafLock, field);
        },
        violation(LockOrder::Leaf, LockOrder::Leaf));
}

// The order, a rank taken again where it may be (the list's read lock inside
// itself, an item read while copying another) and an earlier rank once the
// later one is released all pass.
TEST(LockOrder, TheOrderTheSameRankAgainAndAnEarlierRankAfterTheReleasePass)
{
    {
        LockOrder jobs(LockOrder::Jobs);
        LockOrder jobsAgain(LockOrder::Jobs);
        LockOrder slots(LockOrder::Slots);
        {
            LockOrder leaf(LockOrder::Leaf);
            LockOrder state(LockOrder::ItemState);
            LockOrder item(LockOrder::Innermost);
            LockOrder otherItem(LockOrder::Innermost);
        }
        LockOrder stats(LockOrder::Stats);
        LockOrder folders(LockOrder::SessionFolders);
        LockOrder leaf(LockOrder::Leaf);
    }
    LockOrder jobs(LockOrder::Jobs);
    SUCCEED();
}
