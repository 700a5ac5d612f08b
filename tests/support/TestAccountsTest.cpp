// The accounts tests make: what a killed test made (and what still runs as
// it) is gone before the next test that makes accounts goes on.

#include "support/TestAccounts.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <pwd.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using Quarn::TestSupport::TestAccounts;

namespace
{
constexpr const char* kKilledRunsAccount = "quarn-test-killed";

// The process id written to the pipe, or -1.
pid_t readProcessId(int descriptor)
{
    pid_t id = -1;
    return ::read(descriptor, &id, sizeof(id)) == static_cast<ssize_t>(sizeof(id)) ? id : -1;
}

bool isRunning(pid_t id)
{
    std::ifstream status("/proc/" + std::to_string(id) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("State:", 0) == 0)
            return line.find('Z') == std::string::npos;
    return false;
}
} // namespace

TEST(TestAccounts, WhatAKilledTestMadeIsRemovedWithWhatRunsAsItBeforeTheNextTestGoesOn)
{
    if (::geteuid() != 0 || ::access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "making accounts needs root and setpriv";
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    // A test that makes its account, starts a process as it (in a session of
    // its own, so it outlives the test) and is killed.
    const pid_t test = ::fork();
    ASSERT_GE(test, 0);
    if (test == 0)
    {
        ::close(ready[0]);
        const TestAccounts accounts({{kKilledRunsAccount, TestAccounts::Kind::Member}});
        pid_t started = -1;
        if (accounts.failure().empty())
        {
            started = ::fork();
            if (started == 0)
            {
                ::setsid();
                ::execl("/usr/bin/setpriv", "setpriv", "--reuid", kKilledRunsAccount, "--clear-groups",
                        "sleep", "600", static_cast<char*>(nullptr));
                ::_exit(127);
            }
        }
        ssize_t written = ::write(ready[1], &started, sizeof(started));
        (void)written;
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    const pid_t lingering = readProcessId(ready[0]);
    ::close(ready[0]);
    ::kill(test, SIGKILL);
    ::waitpid(test, nullptr, 0);
    ASSERT_GT(lingering, 0) << "the killed test made no account";
    // The process runs as the account once setpriv has changed to it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline)
    {
        std::ifstream command("/proc/" + std::to_string(lingering) + "/cmdline");
        std::string name;
        std::getline(command, name, '\0');
        if (name == "sleep")
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_NE(::getpwnam(kKilledRunsAccount), nullptr);
    ASSERT_TRUE(isRunning(lingering));

    {
        const TestAccounts next({});
        EXPECT_TRUE(next.failure().empty()) << next.failure();
        EXPECT_EQ(::getpwnam(kKilledRunsAccount), nullptr) << "the killed test's account is still there";
        EXPECT_FALSE(isRunning(lingering)) << "a process of the killed test's account still runs";
    }
    // Nothing of this test is left, whatever failed above.
    if (isRunning(lingering))
        ::kill(lingering, SIGKILL);
    const bool left = ::getpwnam(kKilledRunsAccount) != nullptr;
    if (left)
        std::system((std::string("userdel ") + kKilledRunsAccount + " >/dev/null 2>&1").c_str());
}
