/*
 * Builds the set of the four termination signals, blocks it in the calling thread, and waits for
 * one of them synchronously with sigwait.
 */
#include "platform/TerminationSignals.h"

#include <cerrno>
#include <pthread.h>

namespace Quarn::Platform
{
sigset_t terminationSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGQUIT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

void blockTerminationSignals()
{
    sigset_t set = terminationSignals();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int waitForTerminationSignal()
{
    sigset_t set = terminationSignals();
    for (;;)
    {
        int signalNumber = 0;
        // A failed sigwait is retried, so the call returns only with a signal from the set.
        if (::sigwait(&set, &signalNumber) == 0)
            return signalNumber;
    }
}
} // namespace Quarn::Platform
