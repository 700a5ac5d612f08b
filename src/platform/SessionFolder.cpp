#include "platform/SessionFolder.h"

#include "platform/FileSystem.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace Quarn::Platform
{
namespace
{
// The kernel's extended-attribute form of a POSIX access list: a version word,
// then entries of tag, permissions and id, in the order of the tags below and,
// for named users, of their ids. All values are little-endian (as on x86-64).
constexpr std::uint32_t kAclVersion = 2;
constexpr std::uint16_t kUserObject = 0x01;
constexpr std::uint16_t kNamedUser = 0x02;
constexpr std::uint16_t kGroupObject = 0x04;
constexpr std::uint16_t kMask = 0x10;
constexpr std::uint16_t kOther = 0x20;
constexpr std::uint16_t kAll = 7;
constexpr std::uint32_t kNoId = 0xFFFFFFFFu;
constexpr const char* kAccessAttribute = "system.posix_acl_access";
constexpr const char* kDefaultAttribute = "system.posix_acl_default";

void appendWord(std::vector<char>& out, std::uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

void appendEntry(std::vector<char>& out, std::uint16_t tag, std::uint16_t permissions, std::uint32_t id)
{
    appendWord(out, tag, 2);
    appendWord(out, permissions, 2);
    appendWord(out, id, 4);
}

// Owner, each named account and the mask get full access; the owning group and others none.
std::vector<char> accountsOnlyAcl(std::vector<std::uint32_t> accounts)
{
    std::sort(accounts.begin(), accounts.end());
    accounts.erase(std::unique(accounts.begin(), accounts.end()), accounts.end());
    std::vector<char> acl;
    appendWord(acl, kAclVersion, 4);
    appendEntry(acl, kUserObject, kAll, kNoId);
    for (std::uint32_t account : accounts)
        appendEntry(acl, kNamedUser, kAll, account);
    appendEntry(acl, kGroupObject, 0, kNoId);
    appendEntry(acl, kMask, kAll, kNoId);
    appendEntry(acl, kOther, 0, kNoId);
    return acl;
}

bool isOwnDirectory(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

// Access and default lists on the directory; 0 or the errno value.
int applyAcl(const std::string& path, unsigned partnerUid)
{
    // Files the partner creates are its own: the list names this user as well,
    // so that they stay readable here.
    const std::vector<char> acl = accountsOnlyAcl({static_cast<std::uint32_t>(::geteuid()), partnerUid});
    for (const char* attribute : {kAccessAttribute, kDefaultAttribute})
        if (::lsetxattr(path.c_str(), attribute, acl.data(), acl.size(), 0) != 0)
            return errno;
    return 0;
}

bool aclsUnsupported(int error)
{
    return error == ENOTSUP || error == EOPNOTSUPP;
}
} // namespace

int createSessionFolder(const std::string& path, unsigned partnerUid, SessionFolderAccess& access)
{
    access = SessionFolderAccess::GroupShared;
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return errno;
    if (!isOwnDirectory(path))
        return EEXIST;
    const int error = applyAcl(path, partnerUid);
    if (error == 0)
    {
        access = SessionFolderAccess::Accounts;
        return 0;
    }
    if (!aclsUnsupported(error))
        return error;
    // No access lists here: the group shares the folder, as it shares the work directory.
    return ::chmod(path.c_str(), static_cast<mode_t>(kSharedDirectoryMode)) == 0 ? 0 : errno;
}

int letSessionPartnerRead(const std::string& path)
{
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0)
        return errno;
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
        return EPERM;
    if ((st.st_mode & S_IRGRP) != 0)
        return 0;
    return ::chmod(path.c_str(), (st.st_mode & 07777) | S_IRGRP) == 0 ? 0 : errno;
}

long ownerOfPath(const std::string& path)
{
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0)
        return -1;
    return static_cast<long>(st.st_uid);
}

bool isOwnedByThisUser(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && !S_ISLNK(st.st_mode) && st.st_uid == ::geteuid();
}

bool isDirectoryOwnedBy(const std::string& path, long account)
{
    struct stat st;
    return account >= 0 && ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
           static_cast<long>(st.st_uid) == account;
}

namespace
{
// The parts of `relative` ("a/b/c" gives a, b, c); empty when a part is empty,
// "." or "..".
std::vector<std::string> plainParts(const std::string& relative)
{
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    for (;;)
    {
        const std::string::size_type slash = relative.find('/', start);
        const std::string part =
            relative.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (part.empty() || part == "." || part == "..")
            return {};
        parts.push_back(part);
        if (slash == std::string::npos)
            return parts;
        start = slash + 1;
    }
}
} // namespace

int reachedWithoutLinks(const std::string& folder, const std::string& path)
{
    std::string prefix = folder;
    while (prefix.size() > 1 && prefix.back() == '/')
        prefix.pop_back();
    prefix += '/';
    if (folder.empty() || path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0)
        return EINVAL;
    const std::vector<std::string> parts = plainParts(path.substr(prefix.size()));
    if (parts.empty())
        return EINVAL;
    std::string reached = prefix.substr(0, prefix.size() - 1);
    for (std::size_t i = 0; i < parts.size(); ++i)
    {
        reached += "/" + parts[i];
        struct stat st;
        if (::lstat(reached.c_str(), &st) != 0)
            return errno == ENOENT ? 0 : errno;
        if (S_ISLNK(st.st_mode))
            return ELOOP;
        if (i + 1 < parts.size() && !S_ISDIR(st.st_mode))
            return ENOTDIR;
    }
    return 0;
}
} // namespace Quarn::Platform
