/*
 * Checks that signals map to console event codes and that a handler installed with
 * setConsoleControlHandler decides whether a caught signal ends the process. Each delivery test
 * runs in a forked child through inChild, so the process-wide handlers and masks never reach the
 * test runner. The child reports the event its handler saw as its exit code, 100 plus the event,
 * which the parent reads back from the wait status.
 */
#include "platform/ConsoleControl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace Quarn::Platform;

namespace
{
// Runs `body` in a forked child (signal masks and handlers are process-wide)
// and returns its wait status.
template <typename Body> int inChild(Body body)
{
    pid_t pid = ::fork();
    if (pid == 0)
    {
        // If the child hangs, SIGALRM ends it after 10 seconds, so waitpid returns and the test
        // fails instead of stalling.
        alarm(10);
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}
} // namespace

TEST(ConsoleControl, SignalsMapToWindowsEvents)
{
    const std::pair<int, int> table[] = {{SIGINT, CTRL_C_EVENT},
                                         {SIGQUIT, CTRL_BREAK_EVENT},
                                         {SIGHUP, CTRL_CLOSE_EVENT},
                                         {SIGTERM, CTRL_CLOSE_EVENT},
                                         {SIGUSR1, -1}};
    for (const auto& [signalNumber, event] : table)
        EXPECT_EQ(consoleEventOfSignal(signalNumber), event) << signalNumber;
}

TEST(ConsoleControl, AHandlerAnsweringTrueKeepsTheProcessRunning)
{
    const std::pair<int, int> table[] = {{SIGINT, CTRL_C_EVENT}, {SIGTERM, CTRL_CLOSE_EVENT}};
    for (const auto& [signalNumber, event] : table)
    {
        int status = inChild(
            [signalNumber = signalNumber]
            {
                // This is static because the handler lambda captures nothing; -1 means no event
                // has arrived yet.
                static std::atomic<int> received{-1};
                setConsoleControlHandler(
                    [](int e)
                    {
                        received = e;
                        return true;
                    });
                // A thread started afterwards must not take the signal itself.
                std::thread other([] { std::this_thread::sleep_for(std::chrono::milliseconds(300)); });
                ::kill(::getpid(), signalNumber);
                // The loop waits at most 500 × 10 ms, which is 5 seconds, for the handler to run.
                for (int i = 0; i < 500 && received < 0; ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                other.join();
                // If no event arrived, the status is 99, which matches no expected value.
                return 100 + received.load();
            });
        ASSERT_TRUE(WIFEXITED(status)) << signalNumber;
        EXPECT_EQ(WEXITSTATUS(status), 100 + event);
    }
}

TEST(ConsoleControl, AHandlerAnsweringFalseLetsTheSignalEndTheProcess)
{
    int status = inChild(
        []
        {
            setConsoleControlHandler([](int) { return false; });
            ::kill(::getpid(), SIGTERM);
            // The sleep gives the signal time to end the child; reaching return 0 would be a
            // normal exit and fail WIFSIGNALED.
            std::this_thread::sleep_for(std::chrono::seconds(5));
            return 0;
        });
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
}
