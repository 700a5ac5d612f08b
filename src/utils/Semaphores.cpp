/*
 * Registry of waiter semaphores under one mutex. add, remove and broadcast each enter the Waiters
 * rank before taking that mutex, and broadcast signals every registered semaphore while holding
 * it. The wait helpers only forward to the semaphore.
 */
#include "utils/Semaphores.h"

#include "utils/FoundationTexts.h"
#include "utils/LockOrder.h"
#include "utils/Logging.h"

#include <Poco/Exception.h>

namespace Quarn::Utils
{
void Semaphores::add(Poco::Semaphore* semaphore)
{
    // The rank is entered before the mutex is taken, so the order check happens before any
    // blocking.
    LockOrder lockOrder(LockOrder::Waiters);
    Poco::Mutex::ScopedLock lock(mutex);
    // A set keeps one entry per pointer: adding the same semaphore twice signals it once per
    // broadcast, and a single remove drops it.
    semaphores.insert(semaphore);
}

void Semaphores::remove(Poco::Semaphore* semaphore)
{
    LockOrder lockOrder(LockOrder::Waiters);
    Poco::Mutex::ScopedLock lock(mutex);
    semaphores.erase(semaphore);
}

void Semaphores::broadcast()
{
    LockOrder lockOrder(LockOrder::Waiters);
    Poco::Mutex::ScopedLock lock(mutex);
    // Holding the mutex across the loop keeps a waiter from removing and deleting its semaphore
    // while it is being signalled.
    for (Poco::Semaphore* semaphore : semaphores)
    {
        try
        {
            semaphore->set();
        }
        catch (const Poco::SystemException& e)
        {
            // The POSIX implementation adds its reason after this prefix.
            if (e.message().rfind(Texts::SEMAPHORE_SIGNAL_ERROR_PREFIX, 0) == 0)
            {
                QUARN_LOG_ERROR(Texts::SEMAPHORE_SIGNAL_FAILED);
            }
        }
        catch (...)
        {
            // Logs the exception and continues, so one failing semaphore does not keep the rest
            // from being signalled.
            QUARN_LOG_CURRENT_EXCEPTION({Texts::SEMAPHORE_BROADCAST_EXCEPTION,
                                         Texts::SEMAPHORE_BROADCAST_STD_EXCEPTION,
                                         Texts::SEMAPHORE_BROADCAST_UNKNOWN_EXCEPTION});
        }
    }
}

bool Semaphores::tryWait(Poco::Semaphore& semaphore, long milliseconds)
{
    return semaphore.tryWait(milliseconds);
}

void Semaphores::wait(Poco::Semaphore& semaphore)
{
    semaphore.wait();
}

void Semaphores::wait(Poco::Semaphore& semaphore, long milliseconds)
{
    semaphore.wait(milliseconds);
}
} // namespace Quarn::Utils
