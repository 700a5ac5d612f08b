/*
 * Runs a piece of work in a forked child under a named account, with that account's own group and
 * the group quarn, and gives the test two pipes to that child. The child sends newline-ended lines
 * through one pipe with tell and checks released on the other. The test reads those lines with
 * deadlines, and release (also run by the destructor) closes the second pipe and then waits for
 * the child to exit. Setup failures are stored as text in failed instead of being thrown.
 */
#include "support/AccountProcess.h"

#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

namespace Quarn::TestSupport
{
void AccountProcess::Child::tell(const std::string& line) const
{
    const std::string text = line + "\n";
    // write may take only part of the text, so the loop resumes after what was written; a zero or
    // failed write drops the rest of the line.
    for (size_t written = 0; written < text.size();)
    {
        const ssize_t count = ::write(tellDescriptor, text.data() + written, text.size() - written);
        if (count <= 0)
            return;
        written += static_cast<size_t>(count);
    }
}

bool AccountProcess::Child::released() const
{
    pollfd watched{releaseDescriptor, POLLIN, 0};
    // With a zero timeout this is nonzero once the test side has closed its end or written to it,
    // and also when poll fails.
    return ::poll(&watched, 1, 0) != 0;
}

AccountProcess::AccountProcess(const std::string& account, const Work& work)
{
    const struct passwd* user = ::getpwnam(account.c_str());
    const struct group* services = ::getgrnam("quarn");
    if (user == nullptr || services == nullptr)
    {
        failed = "no account " + account + " or no group quarn";
        return;
    }
    const uid_t uid = user->pw_uid;
    const gid_t groups[] = {user->pw_gid, services->gr_gid};
    int toTest[2];
    int toChild[2];
    if (::pipe(toTest) != 0 || ::pipe(toChild) != 0)
    {
        failed = "no pipe";
        return;
    }
    pid = ::fork();
    if (pid == 0)
    {
        ::close(toTest[0]);
        ::close(toChild[1]);
        // The groups must be set before setuid, because the account can no longer change them
        // afterwards. Exit code 2 marks this failure and 4 marks work that threw.
        if (::setgroups(2, groups) != 0 || ::setgid(groups[0]) != 0 || ::setuid(uid) != 0)
            ::_exit(2);
        try
        {
            work(Child{toTest[1], toChild[0]});
        }
        catch (...)
        {
            ::_exit(4);
        }
        ::_exit(0);
    }
    ::close(toTest[1]);
    ::close(toChild[0]);
    lines = toTest[0];
    releaseWrite = toChild[1];
    if (pid < 0)
        failed = "no child";
}

AccountProcess::~AccountProcess()
{
    release();
    if (lines >= 0)
        ::close(lines);
}

bool AccountProcess::nextLine(std::string& line, long seconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;)
    {
        // Lines already buffered are handed out first, so one read that brings several lines
        // serves several calls.
        const size_t end = pending.find('\n');
        if (end != std::string::npos)
        {
            line = pending.substr(0, end);
            pending.erase(0, end + 1);
            return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (lines < 0 || left.count() <= 0)
            return false;
        pollfd watched{lines, POLLIN, 0};
        // A poll that times out or is interrupted loops back to check the deadline again.
        if (::poll(&watched, 1, static_cast<int>(left.count())) <= 0)
            continue;
        char block[4096];
        const ssize_t count = ::read(lines, block, sizeof block);
        // End of file or a read error returns false and leaves any unterminated text in pending.
        if (count <= 0)
            return false;
        pending.append(block, static_cast<size_t>(count));
    }
}

bool AccountProcess::nextLineStarting(const std::string& prefix, std::string& line, long seconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;)
    {
        // The remaining time is cut to whole seconds. In the last second it becomes 0, so nextLine
        // only returns a line that is already buffered. Lines without the prefix are thrown away.
        const long left = static_cast<long>(
            std::chrono::duration_cast<std::chrono::seconds>(deadline - std::chrono::steady_clock::now())
                .count());
        if (!nextLine(line, left > 0 ? left : 0))
            return false;
        if (line.rfind(prefix, 0) == 0)
            return true;
    }
}

void AccountProcess::release()
{
    // Closing the write end is what the child's released sees. waitpid then blocks until the child
    // exits on its own.
    if (releaseWrite >= 0)
    {
        ::close(releaseWrite);
        releaseWrite = -1;
    }
    if (pid > 0)
    {
        int status = 0;
        ::waitpid(pid, &status, 0);
        pid = -1;
    }
}
} // namespace Quarn::TestSupport
