#pragma once

#include "utils/RankedRWLock.h"

#include <Poco/Mutex.h>
#include <Poco/RWLock.h>
#include <Poco/ScopedLock.h>

#include <mutex>
#include <utility>

// Reading and replacing one field under the lock that guards it, with the guard the
// lock's kind calls for: a read-write lock (ranked or not) is taken for reading by
// readLocked and for writing by writeLocked, a mutex (POCO's or the standard one) is held by both.
namespace Quarn::Utils
{
template <typename Lock> struct LockedFieldGuards
{
    using Read = Poco::ScopedLock<Lock>;
    using Write = Poco::ScopedLock<Lock>;
};

template <> struct LockedFieldGuards<Poco::RWLock>
{
    using Read = Poco::ScopedReadRWLock;
    using Write = Poco::ScopedWriteRWLock;
};

template <> struct LockedFieldGuards<RankedRWLock>
{
    using Read = RankedRWLock::ReadGuard;
    using Write = RankedRWLock::WriteGuard;
};

template <> struct LockedFieldGuards<std::mutex>
{
    using Read = std::lock_guard<std::mutex>;
    using Write = std::lock_guard<std::mutex>;
};

// A copy of the field, taken while the lock is held.
template <typename Lock, typename T> T readLocked(Lock& lock, const T& field)
{
    typename LockedFieldGuards<Lock>::Read guard(lock);
    return field;
}

// Assigns the value (moved when given as an rvalue) to the field while the lock is held.
template <typename Lock, typename T, typename Value> void writeLocked(Lock& lock, T& field, Value&& value)
{
    typename LockedFieldGuards<Lock>::Write guard(lock);
    field = std::forward<Value>(value);
}
} // namespace Quarn::Utils
