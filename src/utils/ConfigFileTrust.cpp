/*
 * Decides trust for configuration files by who owns them, using Platform::ownersOf for the owner,
 * any link target's owner and an errno-style error. A file passes when both owners are root, this
 * user or the service account and the file is readable. Default files may be written only into a
 * directory that is missing or owned by this user.
 */
#include "utils/ConfigFileTrust.h"

#include "platform/Accounts.h"
#include "platform/FileSystem.h"
#include "platform/SessionFolder.h"
#include "utils/FoundationTexts.h"

#include <Poco/Exception.h>
#include <Poco/Format.h>

#include <cerrno>
#include <cstring>

namespace Quarn::Utils
{
namespace
{
bool isTrustedOwner(long owner)
{
    if (owner == 0 || owner == Platform::thisUserUid())
        return true;
    // The agent's own dynamic file, read by root or a developer's monitor.
    return serviceAccountUid() == owner;
}

[[noreturn]] void refuseOwner(const std::string& path, long owner)
{
    throw Poco::FileAccessDeniedException(
        Poco::format(std::string(Texts::CONFIG_FILE_NOT_TRUSTED), path, owner));
}
} // namespace

long serviceAccountUid()
{
    return Platform::accountUid(Texts::SERVICE_ACCOUNT_NAME);
}

bool mayWriteDefaultFilesIn(const std::string& directory)
{
    const Platform::PathOwners owners = Platform::ownersOf(directory);
    // Only ENOENT counts as writable. Any other lookup failure, such as EACCES, refuses writing
    // defaults.
    if (owners.error != 0)
        return owners.error == ENOENT;
    return Platform::isOwnedByThisUser(directory);
}

void requireTrustedConfigFile(const std::string& path)
{
    const Platform::PathOwners owners = Platform::ownersOf(path);
    // Any lookup error, not only a missing file, skips every check here; requireConfigFilePresent
    // is the call that rejects absence.
    if (owners.error != 0)
        return;
    if (!isTrustedOwner(owners.owner))
        refuseOwner(path, owners.owner);
    // A negative targetOwner means there is no link target to check.
    if (owners.targetOwner >= 0 && !isTrustedOwner(owners.targetOwner))
        refuseOwner(path, owners.targetOwner);
    if (const int error = Platform::readAccessError(path))
    {
        throw Poco::FileAccessDeniedException(Poco::format(std::string(Texts::CONFIG_FILE_UNREADABLE), path,
                                                           std::string(std::strerror(error))));
    }
}

void requireConfigFilePresent(const std::string& path)
{
    if (Platform::ownersOf(path).error != 0)
        throw Poco::FileNotFoundException(Poco::format(std::string(Texts::CONFIG_FILE_MISSING), path));
}
} // namespace Quarn::Utils
