#pragma once

// A mutex that knows its rank in the lock order (LockOrder): taking it checks
// the order before it blocks, and releasing it gives the thread back the rank
// it held before. It serves std::lock_guard, std::unique_lock (its try
// included) and POCO's ScopedLock, and readLocked / writeLocked
// (LockedField.h). The recursive one may be taken again by the thread that
// holds it, without a check.

#include "utils/LockOrder.h"

#include <mutex>
#include <type_traits>

namespace Quarn::Utils
{
template <typename Base> class BasicRankedMutex
{
public:
    using ScopedLock = std::lock_guard<BasicRankedMutex>;

    explicit BasicRankedMutex(LockOrder::Rank rankValue) : rank(rankValue) {}
    BasicRankedMutex(const BasicRankedMutex&) = delete;
    BasicRankedMutex& operator=(const BasicRankedMutex&) = delete;

    void lock()
    {
        // The holder of a recursive mutex takes it again without a check.
        if constexpr (std::is_same_v<Base, std::recursive_mutex>)
        {
            if (base.try_lock())
            {
                if (depth++ == 0)
                    previous = LockOrder::enter(rank, LockOrder::Exclusive);
                return;
            }
        }
        const int before = LockOrder::enter(rank, LockOrder::Exclusive);
        base.lock();
        if (depth++ == 0)
            previous = before;
    }

    // Takes it only when it is free (or, recursive, held by this thread);
    // the order is checked once it is taken.
    bool try_lock()
    {
        if (!base.try_lock())
            return false;
        if (depth++ == 0)
            previous = LockOrder::enter(rank, LockOrder::Exclusive);
        return true;
    }

    void unlock()
    {
        const bool last = --depth == 0;
        const int restored = previous;
        base.unlock();
        if (last)
            LockOrder::leave(restored);
    }

private:
    const LockOrder::Rank rank;
    Base base;
    // Written only by the thread that holds the mutex.
    int depth = 0;
    int previous = 0;
};

using RankedMutex = BasicRankedMutex<std::mutex>;
using RankedRecursiveMutex = BasicRankedMutex<std::recursive_mutex>;
} // namespace Quarn::Utils
