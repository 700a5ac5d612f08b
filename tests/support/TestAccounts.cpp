#include "support/TestAccounts.h"

#include "support/TestAccountRecord.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <pwd.h>
#include <sstream>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace Quarn::TestSupport
{
namespace
{
constexpr const char* kLockPath = "/tmp/quarn-test-accounts.lock";
// Beside the accounts, not in /tmp: it must outlive what a restart clears.
constexpr const char* kRecordPath = "/var/tmp/quarn-test-accounts.made";
constexpr const char* kGroup = "quarn";

bool run(const std::string& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

std::string mountNamespaceOf(const std::string& process)
{
    char target[64] = {};
    const ssize_t length = ::readlink(("/proc/" + process + "/ns/mnt").c_str(), target, sizeof(target) - 1);
    return length > 0 ? std::string(target, static_cast<std::size_t>(length)) : std::string();
}

// True when any of the process's user ids (real, effective, saved, file system) is `uid`.
bool runsAs(const std::string& process, uid_t uid)
{
    std::ifstream status("/proc/" + process + "/status");
    for (std::string line; std::getline(status, line);)
    {
        if (line.rfind("Uid:", 0) != 0)
            continue;
        std::istringstream ids(line.substr(4));
        for (long id = 0; ids >> id;)
            if (static_cast<uid_t>(id) == uid)
                return true;
        return false;
    }
    return false;
}

// The processes of this machine's view (this mount namespace: a fresh-machine
// test's namespaces make accounts of their own that may share the id) that run
// as `uid`.
std::vector<pid_t> processesOf(uid_t uid)
{
    std::vector<pid_t> found;
    const std::string ownNamespace = mountNamespaceOf("self");
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr)
        return found;
    while (const struct dirent* entry = ::readdir(proc))
    {
        const std::string name = entry->d_name;
        if (name.find_first_not_of("0123456789") != std::string::npos || name == std::to_string(::getpid()))
            continue;
        if (runsAs(name, uid) && mountNamespaceOf(name) == ownNamespace)
            found.push_back(static_cast<pid_t>(std::stol(name)));
    }
    ::closedir(proc);
    return found;
}

// Ends what still runs as the test account (a killed run's agents live on as
// it), then removes the account; false when it is still there.
bool removeUser(const std::string& name)
{
    const struct passwd* entry = ::getpwnam(name.c_str());
    if (entry == nullptr)
        return true;
    const uid_t uid = entry->pw_uid;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (std::vector<pid_t> left = processesOf(uid); !left.empty(); left = processesOf(uid))
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        for (pid_t process : left)
            ::kill(process, SIGKILL);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return run("userdel " + name) || ::getpwnam(name.c_str()) == nullptr;
}

bool removeGroup(const std::string& name)
{
    return ::getgrnam(name.c_str()) == nullptr || run("groupdel " + name) ||
           ::getgrnam(name.c_str()) == nullptr;
}

// Removes the recorded accounts, newest first, and keeps in the record those
// that could not be removed.
void removeRecorded(const TestAccountRecord& record, std::vector<TestAccountRecord::Entry> entries)
{
    std::vector<TestAccountRecord::Entry> remaining;
    for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry)
        if (!(entry->group ? removeGroup(entry->name) : removeUser(entry->name)))
            remaining.insert(remaining.begin(), *entry);
    record.replace(remaining);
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
    // What a killed run made goes first: no test runs against it.
    const TestAccountRecord record(kRecordPath);
    removeRecorded(record, record.entries());
    for (const Account& account : accounts)
        if (failed.empty())
            make(account);
}

TestAccounts::~TestAccounts()
{
    if (lockDescriptor < 0)
        return;
    const TestAccountRecord record(kRecordPath);
    removeRecorded(record, record.entries());
    ::close(lockDescriptor);
}

void TestAccounts::make(const Account& account)
{
    const TestAccountRecord record(kRecordPath);
    if (account.kind != Kind::Outsider && ::getgrnam(kGroup) == nullptr)
    {
        if (!record.add({true, kGroup}) || !run(std::string("groupadd --system ") + kGroup))
        {
            failed = "groupadd quarn failed";
            return;
        }
    }
    if (::getpwnam(account.name.c_str()) != nullptr)
        return;
    std::string command = "useradd --no-create-home --home-dir /nonexistent ";
    if (account.kind == Kind::Service)
        command += std::string("--system --gid ") + kGroup + " --shell /usr/sbin/nologin ";
    else if (account.kind == Kind::Member)
        command += std::string("--groups ") + kGroup + " ";
    if (!record.add({false, account.name}) || !run(command + account.name))
        failed = "useradd " + account.name + " failed";
}
} // namespace Quarn::TestSupport
