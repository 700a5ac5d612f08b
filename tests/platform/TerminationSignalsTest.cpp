#include "platform/TerminationSignals.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace Quarn::Platform;

namespace
{
// Signal masks are process-wide state: each case runs in a forked child and
// reports through its exit code (0 = the waiter returned the signal sent).
int waitInChild(int signalNumber)
{
    pid_t pid = ::fork();
    if (pid == 0)
    {
        alarm(10);
        blockTerminationSignals();
        // A thread started after the block inherits it, so the signal cannot end
        // the process through that thread.
        std::thread other([] { ::pause(); });
        other.detach();
        ::kill(::getpid(), signalNumber);
        ::_exit(waitForTerminationSignal() == signalNumber ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}
} // namespace

TEST(TerminationSignals, EachOfTheFourIsReturnedToTheWaiterInsteadOfEndingTheProcess)
{
    for (int signalNumber : {SIGINT, SIGQUIT, SIGTERM, SIGHUP})
    {
        int status = waitInChild(signalNumber);
        ASSERT_TRUE(WIFEXITED(status)) << "signal " << signalNumber << " ended the process";
        EXPECT_EQ(WEXITSTATUS(status), 0) << signalNumber;
    }
}

TEST(TerminationSignals, TheSetHoldsExactlyTheFour)
{
    sigset_t set = terminationSignals();
    for (int signalNumber : {SIGINT, SIGQUIT, SIGTERM, SIGHUP})
        EXPECT_TRUE(sigismember(&set, signalNumber)) << signalNumber;
    for (int signalNumber : {SIGPIPE, SIGUSR1, SIGCHLD})
        EXPECT_FALSE(sigismember(&set, signalNumber)) << signalNumber;
}
