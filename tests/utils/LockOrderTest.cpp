#include "utils/LockOrder.h"
#include "utils/LockedField.h"
#include "utils/RankedMutex.h"
#include "utils/RankedRWLock.h"

#include <Poco/Mutex.h>

#include <gtest/gtest.h>

#include <string>

using Quarn::Utils::LockOrder;
using Quarn::Utils::RankedMutex;
using Quarn::Utils::RankedRecursiveMutex;
using Quarn::Utils::RankedRWLock;

namespace
{
std::string violation(LockOrder::Rank taken, LockOrder::Rank held)
{
    return "Lock order violated: a lock of rank " + std::to_string(taken) + " was taken while one of rank " +
           std::to_string(held) + " is held";
}

struct Nesting
{
    LockOrder::Rank held;
    LockOrder::Rank taken;
};

// Each pair of the order as the lock tables name it (agent/Builder.h,
// scheduler/Scheduler.h, utils/Cache.h): the first is taken before the second.
const Nesting orderedPairs[] = {
    // The agent's.
    {LockOrder::BuilderInstance, LockOrder::Jobs},
    {LockOrder::Jobs, LockOrder::Slots},
    {LockOrder::Slots, LockOrder::Stats},
    {LockOrder::Stats, LockOrder::SessionFolders},
    {LockOrder::SessionFolders, LockOrder::TaskPool},
    {LockOrder::TaskPool, LockOrder::Leaf},
    {LockOrder::Leaf, LockOrder::ItemState},
    {LockOrder::ItemState, LockOrder::CachePurge},
    // The scheduler's.
    {LockOrder::AgentConnections, LockOrder::JobQueue},
    {LockOrder::JobQueue, LockOrder::Agents},
    {LockOrder::Agents, LockOrder::PendingCacheOperations},
    {LockOrder::PendingCacheOperations, LockOrder::SlotReservations},
    {LockOrder::SlotReservations, LockOrder::SchedulerLeaf},
    {LockOrder::SchedulerLeaf, LockOrder::AgentObject},
    {LockOrder::AgentObject, LockOrder::AgentSlots},
    {LockOrder::AgentSlots, LockOrder::CachePurge},
    // The cache's.
    {LockOrder::CachePurge, LockOrder::CacheWrite},
    {LockOrder::CacheWrite, LockOrder::CacheEntries},
    {LockOrder::CacheEntries, LockOrder::CacheNewEntries},
    {LockOrder::CacheNewEntries, LockOrder::CacheOperations},
    {LockOrder::CacheOperations, LockOrder::CacheDiskSpace},
    {LockOrder::CacheDiskSpace, LockOrder::CacheRecord},
    // The library's.
    {LockOrder::CacheRecord, LockOrder::Environments},
    {LockOrder::Environments, LockOrder::Environment},
    {LockOrder::Environment, LockOrder::Slot},
    {LockOrder::Slot, LockOrder::Job},
    {LockOrder::Job, LockOrder::Item},
    {LockOrder::Item, LockOrder::NextItem},
    {LockOrder::NextItem, LockOrder::OpenConnections},
    {LockOrder::OpenConnections, LockOrder::LibraryLeaf},
    {LockOrder::LibraryLeaf, LockOrder::LineBudget},
    {LockOrder::LineBudget, LockOrder::Waiters},
    {LockOrder::Waiters, LockOrder::SocketDeadline},
};

// The ranks of which two locks are never held at once, for reading or writing.
const LockOrder::Rank singleRanks[] = {LockOrder::BuilderInstance,
                                       LockOrder::Slots,
                                       LockOrder::Stats,
                                       LockOrder::SessionFolders,
                                       LockOrder::TaskPool,
                                       LockOrder::Leaf,
                                       LockOrder::ItemState,
                                       LockOrder::CachePurge,
                                       LockOrder::CacheDiskSpace,
                                       LockOrder::CacheWrite,
                                       LockOrder::CacheEntries,
                                       LockOrder::CacheNewEntries,
                                       LockOrder::CacheOperations,
                                       LockOrder::CacheRecord,
                                       LockOrder::AgentConnections,
                                       LockOrder::JobQueue,
                                       LockOrder::Agents,
                                       LockOrder::PendingCacheOperations,
                                       LockOrder::SlotReservations,
                                       LockOrder::SchedulerLeaf,
                                       LockOrder::AgentObject,
                                       LockOrder::AgentSlots,
                                       LockOrder::Environments,
                                       LockOrder::Environment,
                                       LockOrder::Slot,
                                       LockOrder::Job,
                                       LockOrder::Item,
                                       LockOrder::NextItem,
                                       LockOrder::LibraryLeaf,
                                       LockOrder::Waiters,
                                       LockOrder::SocketDeadline};
} // namespace

// In every build, taking a lock of an earlier rank while one of a later rank is
// held ends the program with a line that names both ranks: one case per pair
// of the order, each taken the wrong way round.
TEST(LockOrderDeathTest, TakingTwoLocksAgainstTheOrderEndsTheProgram)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const Nesting& pair : orderedPairs)
    {
        SCOPED_TRACE(std::to_string(pair.held) + " then " + std::to_string(pair.taken));
        Poco::FastMutex first;
        Poco::FastMutex second;
        {
            LockOrder inOrder(pair.held);
            LockOrder inner(pair.taken);
        }
        EXPECT_DEATH(
            {
                LockOrder heldOrder(pair.taken);
                Poco::FastMutex::ScopedLock heldLock(first);
                LockOrder takenOrder(pair.held);
                Poco::FastMutex::ScopedLock takenLock(second);
            },
            violation(pair.held, pair.taken));
    }
}

// Two locks of one rank are never held at once: two items', two queues', the
// job-state lock twice, a leaf under a leaf, whether read or written.
TEST(LockOrderDeathTest, TwoLocksOfOneRankAtOnceEndTheProgram)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (LockOrder::Rank rank : singleRanks)
    {
        SCOPED_TRACE(rank);
        RankedRWLock one(rank);
        RankedRWLock other(rank);
        EXPECT_DEATH(
            {
                RankedRWLock::ReadGuard held(one);
                RankedRWLock::ReadGuard taken(other);
            },
            violation(rank, rank));
        EXPECT_DEATH(
            {
                RankedRWLock::WriteGuard held(one);
                RankedRWLock::WriteGuard taken(other);
            },
            violation(rank, rank));
        RankedMutex mutex(rank);
        EXPECT_DEATH(
            {
                LockOrder held(rank);
                RankedMutex::ScopedLock taken(mutex);
            },
            violation(rank, rank));
    }
}

// The job list's lock is read again inside its read only: its write lock
// while its read lock is held (or the other way round, or twice) deadlocks and
// ends the program.
TEST(LockOrderDeathTest, TheJobListWrittenWhileHeldEndsTheProgram)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    RankedRWLock jobsLock(LockOrder::Jobs);
    RankedRWLock otherJobsLock(LockOrder::Jobs);
    {
        RankedRWLock::ReadGuard read(jobsLock);
        RankedRWLock::ReadGuard readAgain(otherJobsLock);
        LockOrder slots(LockOrder::Slots);
    }
    EXPECT_DEATH(
        {
            RankedRWLock::ReadGuard read(jobsLock);
            RankedRWLock::WriteGuard write(otherJobsLock);
        },
        violation(LockOrder::Jobs, LockOrder::Jobs));
    EXPECT_DEATH(
        {
            RankedRWLock::WriteGuard write(jobsLock);
            RankedRWLock::ReadGuard read(otherJobsLock);
        },
        violation(LockOrder::Jobs, LockOrder::Jobs));
    EXPECT_DEATH(
        {
            RankedRWLock::WriteGuard write(jobsLock);
            RankedRWLock::WriteGuard writeAgain(otherJobsLock);
        },
        violation(LockOrder::Jobs, LockOrder::Jobs));
    EXPECT_DEATH(
        {
            RankedRWLock::ReadGuard read(jobsLock);
            RankedRWLock::ReadGuard readAgain(otherJobsLock);
            RankedRWLock::WriteGuard write(jobsLock);
        },
        violation(LockOrder::Jobs, LockOrder::Jobs));
}

// An item's lock (a ranked read-write lock) read under the job-state lock is in
// order; the job-state lock taken while the item's lock is held is not, whether
// the item's lock is held through a guard or through readLocked's; a ranked
// mutex checks the same way through its guards, and a recursive one taken again
// by its holder passes while another of its rank does not.
TEST(LockOrderDeathTest, RankedLocksCheckTheOrderThroughEachOfTheirGuards)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    RankedRWLock itemLock(LockOrder::Item);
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
        violation(LockOrder::ItemState, LockOrder::Item));
    EXPECT_DEATH(
        {
            RankedRWLock::WriteGuard write(itemLock);
            LockOrder state(LockOrder::ItemState);
        },
        violation(LockOrder::ItemState, LockOrder::Item));
    RankedMutex reservations(LockOrder::SlotReservations);
    RankedRWLock agentObject(LockOrder::AgentObject);
    {
        RankedMutex::ScopedLock first(reservations);
        RankedRWLock::WriteGuard second(agentObject);
    }
    EXPECT_DEATH(
        {
            RankedRWLock::ReadGuard first(agentObject);
            RankedMutex::ScopedLock second(reservations);
        },
        violation(LockOrder::SlotReservations, LockOrder::AgentObject));
    EXPECT_DEATH(
        {
            RankedRWLock::ReadGuard first(agentObject);
            Quarn::Utils::writeLocked(reservations, field, 3);
        },
        violation(LockOrder::SlotReservations, LockOrder::AgentObject));
    RankedRecursiveMutex environments(LockOrder::Environments);
    RankedRecursiveMutex otherEnvironments(LockOrder::Environments);
    EXPECT_DEATH(
        {
            RankedRecursiveMutex::ScopedLock first(environments);
            RankedRecursiveMutex::ScopedLock again(environments);
            RankedRecursiveMutex::ScopedLock second(otherEnvironments);
        },
        violation(LockOrder::Environments, LockOrder::Environments));
}

// The order, the job list read again inside its read, the environments'
// recursive mutex taken again by its holder, and an earlier rank once the
// later one is released all pass; a released ranked mutex gives the thread
// back the rank it held before.
TEST(LockOrder, TheOrderAndTheRanksTakenAgainWhereTheyMayBePass)
{
    {
        LockOrder instance(LockOrder::BuilderInstance);
        LockOrder jobs(LockOrder::Jobs, LockOrder::Shared);
        LockOrder jobsAgain(LockOrder::Jobs, LockOrder::Shared);
        LockOrder slots(LockOrder::Slots);
        {
            LockOrder leaf(LockOrder::Leaf);
            LockOrder state(LockOrder::ItemState);
            LockOrder job(LockOrder::Job);
            LockOrder item(LockOrder::Item);
        }
        LockOrder stats(LockOrder::Stats);
        LockOrder folders(LockOrder::SessionFolders);
        LockOrder leaf(LockOrder::Leaf);
    }
    RankedRecursiveMutex environments(LockOrder::Environments);
    {
        RankedRecursiveMutex::ScopedLock outer(environments);
        RankedRecursiveMutex::ScopedLock inner(environments);
        LockOrder environment(LockOrder::Environment);
    }
    {
        RankedRecursiveMutex::ScopedLock again(environments);
    }
    RankedMutex costs(LockOrder::SchedulerLeaf);
    {
        LockOrder queue(LockOrder::JobQueue);
        {
            RankedMutex::ScopedLock lock(costs);
        }
        LockOrder agentsMap(LockOrder::Agents);
    }
    LockOrder jobs(LockOrder::Jobs);
    SUCCEED();
}
