/*
 * Each guard's order member is built before it blocks on the POCO lock, and is destroyed after the
 * destructor body unlocks.
 */
#include "utils/RankedRWLock.h"

namespace Quarn::Utils
{
RankedRWLock::ReadGuard::ReadGuard(RankedRWLock& lock) : order(lock.rank, LockOrder::Shared), held(lock.lock)
{
    held.readLock();
}

RankedRWLock::ReadGuard::~ReadGuard()
{
    held.unlock();
}

RankedRWLock::WriteGuard::WriteGuard(RankedRWLock& lock) : order(lock.rank), held(lock.lock)
{
    held.writeLock();
}

RankedRWLock::WriteGuard::~WriteGuard()
{
    held.unlock();
}
} // namespace Quarn::Utils
