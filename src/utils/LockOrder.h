#pragma once

// The agent's locks, and the library's locks it takes under them, in the one
// order they may be taken (see agent/Builder.h): a scope names the rank of the
// lock it holds, and in every build it checks that its thread holds no lock of
// a later rank, nor a leaf when it takes a leaf. A reversed order ends the
// program at once with a line that names both ranks, so that it shows in any
// test that runs it, not only in a deadlock.

namespace Quarn::Utils
{
// <rank taken> <rank held>
inline constexpr const char* LOCK_ORDER_VIOLATED =
    "Lock order violated: a lock of rank %d was taken while one of rank %d is held\n";

class LockOrder
{
public:
    enum Rank
    {
        Jobs = 1,           // the Builder's jobsLock (its read lock may be taken again inside itself)
        Slots = 2,          // BuildSlots' lock
        Stats = 3,          // SchedulerExchange's queueStatsLock
        SessionFolders = 4, // RemoteJobs' foldersLock
        Leaf = 5,           // a lock of the agent under which no other lock of the agent is taken
        ItemState = 6,      // JobItemState's lock
        Innermost = 7       // the library's locks under which only another of this rank is taken: an
                            // item's, a job's and a slot's own lock, a waiter set's, a socket deadline's
    };

    explicit LockOrder(Rank rank);
    ~LockOrder();
    LockOrder(const LockOrder&) = delete;
    LockOrder& operator=(const LockOrder&) = delete;

private:
    int previous;
};
} // namespace Quarn::Utils
