#pragma once

// The accounts a test needs on the machine (the service account quarn, members
// of its group, outsiders), made when missing and removed again by the test
// that made them. Tests that use accounts take one machine-wide file lock for
// their whole run, so that no test removes an account another one is using.
// Every account and group made is recorded (TestAccountRecord) before it is
// made: what a killed run left, and the processes that still run as it, are
// removed before the next test makes its own. An account that was there
// before and is not recorded (an administrator's) is left as it was.
// Making accounts needs root.

#include <string>
#include <vector>

namespace Quarn::TestSupport
{
class TestAccounts
{
public:
    enum class Kind
    {
        Service, // the system user quarn in the system group quarn (made when missing)
        Member,  // a user with the group quarn beside its own
        Outsider // a user outside the group quarn
    };
    struct Account
    {
        std::string name;
        Kind kind;
    };

    // Waits for the lock, removes what a killed run recorded, then makes the
    // accounts that are missing.
    explicit TestAccounts(const std::vector<Account>& accounts);
    // Ends the processes of the accounts (and the group) this object made,
    // removes them, then lets the lock go.
    ~TestAccounts();
    TestAccounts(const TestAccounts&) = delete;
    TestAccounts& operator=(const TestAccounts&) = delete;

    // The user id of the account; -1 when there is none.
    static long uidOf(const std::string& name);

    // Empty when every account is there; otherwise what failed.
    const std::string& failure() const { return failed; }

private:
    void make(const Account& account);

    int lockDescriptor = -1;
    std::string failed;
};
} // namespace Quarn::TestSupport
