#pragma once

// Work run beside the test in a child process as an account of this machine
// (its own group and the group quarn), whose connections are then the
// account's: the child tells the test lines as it goes, and goes on until its
// work returns or the test releases it. Making the child needs root (and the
// account: see TestAccounts).

#include <sys/types.h>

#include <functional>
#include <string>

namespace Quarn::TestSupport
{
class AccountProcess
{
public:
    // The child's side: tell the test a line; whether the test has released it.
    struct Child
    {
        int tellDescriptor = -1;
        int releaseDescriptor = -1;
        void tell(const std::string& line) const;
        bool released() const;
    };
    using Work = std::function<void(const Child& child)>;

    // Starts the work as the account; failure() says when it could not.
    AccountProcess(const std::string& account, const Work& work);
    // Releases the child and waits for its end.
    ~AccountProcess();
    AccountProcess(const AccountProcess&) = delete;
    AccountProcess& operator=(const AccountProcess&) = delete;

    const std::string& failure() const { return failed; }
    // The child's next line, waited for until the seconds pass; false when none came.
    bool nextLine(std::string& line, long seconds);
    // The child's next line that starts with `prefix`, the lines before it skipped.
    bool nextLineStarting(const std::string& prefix, std::string& line, long seconds);
    // Tells the child to end and waits until it has.
    void release();

private:
    pid_t pid = -1;
    int lines = -1;
    int releaseWrite = -1;
    std::string pending;
    std::string failed;
};
} // namespace Quarn::TestSupport
