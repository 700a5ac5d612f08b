#include "utils/ConfigFileTrust.h"

#include "platform/SessionFolder.h"
#include "utils/FoundationTexts.h"

#include <Poco/Exception.h>
#include <Poco/Format.h>

#include <cerrno>
#include <cstring>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Quarn::Utils
{
namespace
{
bool isTrustedOwner(uid_t owner)
{
    if (owner == 0 || owner == ::geteuid())
        return true;
    // The agent's own dynamic file, read by root or a developer's monitor.
    return serviceAccountUid() == static_cast<long>(owner);
}

[[noreturn]] void refuseOwner(const std::string& path, uid_t owner)
{
    throw Poco::FileAccessDeniedException(
        Poco::format(std::string(Texts::CONFIG_FILE_NOT_TRUSTED), path, static_cast<long>(owner)));
}
} // namespace

long serviceAccountUid()
{
    const struct passwd* service = ::getpwnam(Texts::SERVICE_ACCOUNT_NAME);
    return service == nullptr ? -1 : static_cast<long>(service->pw_uid);
}

bool mayWriteDefaultFilesIn(const std::string& directory)
{
    struct stat st;
    if (::lstat(directory.c_str(), &st) != 0)
        return errno == ENOENT;
    return Platform::isOwnedByThisUser(directory);
}

void requireTrustedConfigFile(const std::string& path)
{
    struct stat entry;
    if (::lstat(path.c_str(), &entry) != 0)
        return;
    if (!isTrustedOwner(entry.st_uid))
        refuseOwner(path, entry.st_uid);
    struct stat target;
    if (S_ISLNK(entry.st_mode) && ::stat(path.c_str(), &target) == 0 && !isTrustedOwner(target.st_uid))
        refuseOwner(path, target.st_uid);
    if (::access(path.c_str(), R_OK) != 0)
    {
        throw Poco::FileAccessDeniedException(Poco::format(std::string(Texts::CONFIG_FILE_UNREADABLE), path,
                                                           std::string(std::strerror(errno))));
    }
}

void requireConfigFilePresent(const std::string& path)
{
    struct stat entry;
    if (::lstat(path.c_str(), &entry) != 0)
        throw Poco::FileNotFoundException(Poco::format(std::string(Texts::CONFIG_FILE_MISSING), path));
}
} // namespace Quarn::Utils
