#pragma once

// A read-write lock that knows its rank in the lock order (LockOrder): its
// guards, and readLocked / writeLocked (LockedField.h), check the order before
// they take it. The lock of a job, an item or a slot is one, so that the
// agent's order reaches the fields it reads under its own locks.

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
    const LockOrder::Rank rank;
    Poco::RWLock lock;
};
} // namespace Quarn::Utils
