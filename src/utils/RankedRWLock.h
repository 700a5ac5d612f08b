#pragma once

// A read-write lock that knows its rank in the lock order (LockOrder): its
// guards, and readLocked / writeLocked (LockedField.h), check the order before
// they take it (a read guard takes it shared, a write guard exclusive). The
// lock of a job, an item or a slot is one, so that the order reaches the fields
// read under the agent's and the scheduler's own locks.

#include "utils/LockOrder.h"

#include <Poco/RWLock.h>

namespace Quarn::Utils
{
class RankedRWLock
{
public:
    explicit RankedRWLock(LockOrder::Rank rankValue) : rank(rankValue) {}
    RankedRWLock(const RankedRWLock&) = delete;
    RankedRWLock& operator=(const RankedRWLock&) = delete;

    // Gives the lock another rank; only while no other thread can reach it.
    void rankAs(LockOrder::Rank rankValue) { rank = rankValue; }

    // Holds the lock for reading from construction to destruction.
    class ReadGuard
    {
    public:
        explicit ReadGuard(RankedRWLock& lock);
        ~ReadGuard();
        ReadGuard(const ReadGuard&) = delete;
        ReadGuard& operator=(const ReadGuard&) = delete;

    private:
        LockOrder order;
        Poco::RWLock& held;
    };

    // Holds the lock for writing from construction to destruction.
    class WriteGuard
    {
    public:
        explicit WriteGuard(RankedRWLock& lock);
        ~WriteGuard();
        WriteGuard(const WriteGuard&) = delete;
        WriteGuard& operator=(const WriteGuard&) = delete;

    private:
        LockOrder order;
        Poco::RWLock& held;
    };

private:
    LockOrder::Rank rank;
    Poco::RWLock lock;
};
} // namespace Quarn::Utils
