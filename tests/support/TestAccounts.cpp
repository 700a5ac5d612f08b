#include "support/TestAccounts.h"

#include <cstdlib>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <unistd.h>

namespace Quarn::TestSupport
{
namespace
{
constexpr const char* kLockPath = "/tmp/quarn-test-accounts.lock";
constexpr const char* kGroup = "quarn";

bool run(const std::string& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}
} // namespace

long TestAccounts::uidOf(const std::string& name)
{
    const struct passwd* entry = ::getpwnam(name.c_str());
    return entry == nullptr ? -1 : static_cast<long>(entry->pw_uid);
}

TestAccounts::TestAccounts(const std::vector<Account>& accounts)
{
    if (::geteuid() != 0)
    {
        failed = "making accounts needs root";
        return;
    }
    lockDescriptor = ::open(kLockPath, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lockDescriptor < 0 || ::flock(lockDescriptor, LOCK_EX) != 0)
    {
        failed = std::string("cannot lock ") + kLockPath;
        return;
    }
    for (const Account& account : accounts)
        if (failed.empty())
            make(account);
}

TestAccounts::~TestAccounts()
{
    for (auto user = madeUsers.rbegin(); user != madeUsers.rend(); ++user)
        run("userdel " + *user);
    if (madeGroup)
        run(std::string("groupdel ") + kGroup);
    if (lockDescriptor >= 0)
        ::close(lockDescriptor);
}

void TestAccounts::make(const Account& account)
{
    if (account.kind != Kind::Outsider && ::getgrnam(kGroup) == nullptr)
    {
        if (!run(std::string("groupadd --system ") + kGroup))
        {
            failed = "groupadd quarn failed";
            return;
        }
        madeGroup = true;
    }
    if (::getpwnam(account.name.c_str()) != nullptr)
        return;
    std::string command = "useradd --no-create-home --home-dir /nonexistent ";
    if (account.kind == Kind::Service)
        command += std::string("--system --gid ") + kGroup + " --shell /usr/sbin/nologin ";
    else if (account.kind == Kind::Member)
        command += std::string("--groups ") + kGroup + " ";
    if (!run(command + account.name))
    {
        failed = "useradd " + account.name + " failed";
        return;
    }
    madeUsers.push_back(account.name);
}
} // namespace Quarn::TestSupport
