#pragma once

// The Builder's locks in the one order they may be taken (see Builder.h): a
// scope names the lock it holds, and in every build it checks that its thread
// holds no lock of a later rank. A reversed order ends the program at once with
// a line that names both ranks, so that it shows in any test that runs it, not
// only in a deadlock.

namespace Quarn::Agent
{
// <rank taken> <rank held>
inline constexpr const char* LOCK_ORDER_VIOLATED =
    "Lock order violated: a lock of rank %d was taken while one of rank %d is held\n";

class LockOrder
{
public:
    enum Rank
    {
        Jobs = 1,           // jobsLock (its read lock may be taken again inside itself)
        Slots = 2,          // BuildSlots' lock
        Stats = 3,          // queueStatsLock
        PassedOver = 4,     // RemoteJobs' sessionsPassedOverLock
        SessionFolders = 5, // RemoteJobs' sessionFoldersLock (only tried under the one before)
        Leaf = 6            // a lock under which no Builder lock is taken (see Builder.h)
    };

    explicit LockOrder(Rank rank);
    ~LockOrder();
    LockOrder(const LockOrder&) = delete;
    LockOrder& operator=(const LockOrder&) = delete;

private:
    int previous;
};
} // namespace Quarn::Agent
