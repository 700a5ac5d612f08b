/*
 * Turns termination signals into console control events. setConsoleControlHandler stores the
 * handler under a mutex and, on its first call only, blocks the signals and starts one detached
 * thread that waits for them with sigwait. That thread calls whatever handler is current, and the
 * signal's default action ends the process when there is no handler, or it answers false or
 * throws.
 */
#include "platform/ConsoleControl.h"
#include "platform/TerminationSignals.h"

#include <csignal>
#include <mutex>
#include <pthread.h>
#include <thread>

namespace Quarn::Platform
{
namespace
{
std::mutex handlerMutex;
ConsoleControlHandler currentHandler;
std::once_flag waiterStarted;

// Lets the signal take its default action (ending the process) from this thread.
void applyDefaultAction(int signalNumber)
{
    std::signal(signalNumber, SIG_DFL);
    // The signal is still blocked in this thread, so the kill below only leaves it pending;
    // unblocking then delivers it, with the default action already restored.
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, signalNumber);
    ::pthread_kill(::pthread_self(), signalNumber);
    ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
}

void waitForSignals()
{
    sigset_t set = terminationSignals();
    for (;;)
    {
        int signalNumber = 0;
        if (::sigwait(&set, &signalNumber) != 0)
            continue;
        ConsoleControlHandler handler;
        {
            std::lock_guard<std::mutex> lock(handlerMutex);
            // Copied under the lock and called outside it, so a handler may itself call
            // setConsoleControlHandler without deadlock.
            handler = currentHandler;
        }
        bool handled = false;
        try
        {
            handled = handler && handler(consoleEventOfSignal(signalNumber));
        }
        catch (...)
        {
        }
        if (!handled)
            applyDefaultAction(signalNumber);
    }
}
} // namespace

int consoleEventOfSignal(int signalNumber)
{
    switch (signalNumber)
    {
    case SIGINT:
        return CTRL_C_EVENT;
    case SIGQUIT:
        return CTRL_BREAK_EVENT;
    case SIGHUP:
    case SIGTERM:
        return CTRL_CLOSE_EVENT;
    default:
        return -1;
    }
}

void setConsoleControlHandler(ConsoleControlHandler handler)
{
    {
        std::lock_guard<std::mutex> lock(handlerMutex);
        currentHandler = std::move(handler);
    }
    // The signals are blocked before the thread starts, so the thread inherits the mask that
    // sigwait needs.
    std::call_once(waiterStarted,
                   []
                   {
                       sigset_t set = terminationSignals();
                       ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
                       std::thread(waitForSignals).detach();
                   });
}
} // namespace Quarn::Platform
