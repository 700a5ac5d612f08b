/*
 * Looks up accounts and group membership in the system's user and group databases.
 */
#include "platform/Accounts.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace Quarn::Platform
{
long accountUid(const std::string& name)
{
    const struct passwd* account = ::getpwnam(name.c_str());
    // -1 marks a name with no account.
    return account == nullptr ? -1 : static_cast<long>(account->pw_uid);
}

long thisUserUid()
{
    return static_cast<long>(::geteuid());
}

bool isGroupMember(long uid, const std::string& group)
{
    // A negative id, such as accountUid's -1, is never a member.
    if (uid < 0)
        return false;
    const struct group* wanted = ::getgrnam(group.c_str());
    const struct passwd* account = ::getpwuid(static_cast<uid_t>(uid));
    if (wanted == nullptr || account == nullptr)
        return false;
    const gid_t wantedGid = wanted->gr_gid;
    const gid_t primary = account->pw_gid;
    if (primary == wantedGid)
        return true;
    // Copied because the record from getpwuid lives in storage that later lookups may reuse.
    const std::string name = account->pw_name;
    std::vector<gid_t> groups(32);
    int count = static_cast<int>(groups.size());
    // When the user has more than 32 groups, getgrouplist fails and sets count to the number
    // needed, so the list is resized and asked for once more.
    if (::getgrouplist(name.c_str(), primary, groups.data(), &count) < 0)
    {
        groups.resize(static_cast<size_t>(count));
        if (::getgrouplist(name.c_str(), primary, groups.data(), &count) < 0)
            return false;
    }
    // Uses the count the call returned, not the vector's size.
    for (int i = 0; i < count; ++i)
        if (groups[static_cast<size_t>(i)] == wantedGid)
            return true;
    return false;
}
} // namespace Quarn::Platform
