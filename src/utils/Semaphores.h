#pragma once

#include <Poco/Mutex.h>
#include <Poco/Semaphore.h>

#include <set>

namespace Quarn::Utils
{
// Lets one thread wake every thread that waits for a change of shared state.
// Each waiter creates its own semaphore (initial count 0), adds it, waits on it
// and removes it before deleting it; whoever changes the state broadcasts. The
// set does not own the semaphores. The mutex is never held while a thread waits,
// so broadcast may be called while holding other locks; no lock is taken under
// it (LockOrder::Waiters).
class Semaphores
{
public:
    void add(Poco::Semaphore* semaphore);
    void remove(Poco::Semaphore* semaphore);
    // Signals every registered semaphore once; a failing one is logged and skipped.
    void broadcast();

    // True when signalled within the time-out, false when it ran out.
    static bool tryWait(Poco::Semaphore& semaphore, long milliseconds);
    static void wait(Poco::Semaphore& semaphore);
    // Throws Poco::TimeoutException when the time-out runs out.
    static void wait(Poco::Semaphore& semaphore, long milliseconds);

private:
    std::set<Poco::Semaphore*> semaphores;
    Poco::Mutex mutex;
};
} // namespace Quarn::Utils
