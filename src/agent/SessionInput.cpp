/*
 * Opens a job's input file below a build's session folder without following any link, and turns
 * the errors of that open into the text that the log and the hook show. The path is split at its
 * first and last slash into the session name, the folders between, and the file name. Each folder
 * is opened from the one before it, and the file must belong to the session folder's owner.
 */
#include "agent/SessionInput.h"

#include "agent/AgentTexts.h"
#include "platform/FileSystem.h"
#include "platform/OpenedFolder.h"
#include "utils/LoggedPath.h"

#include <Poco/Format.h>

#include <cerrno>
#include <cstring>

namespace Quarn::Agent
{
int openSessionInput(const std::string& workPath, const std::string& input, unsigned long long maxBytes,
                     unsigned long long& size)
{
    // The work path must end in a slash, and `input` must be longer than it and start with it:
    // with work path "/w/", the input "/w/" alone is refused because nothing would remain below
    // it.
    if (workPath.empty() || workPath.back() != '/' || input.size() <= workPath.size() ||
        input.compare(0, workPath.size(), workPath) != 0)
    {
        errno = EINVAL;
        return -1;
    }
    const std::string relative = input.substr(workPath.size());
    const std::string::size_type firstSlash = relative.find('/');
    const std::string::size_type lastSlash = relative.rfind('/');
    // The remainder needs a slash after a non-empty first part: "s/f" names session s and file f,
    // while "f" (no session) and "/f" (empty session name) are refused.
    if (firstSlash == std::string::npos || firstSlash == 0)
    {
        errno = EINVAL;
        return -1;
    }
    Platform::OpenedFolder work;
    Platform::OpenedFolder session;
    Platform::OpenedFolder holder;
    int error = work.open(workPath);
    if (error == 0)
        error = work.openBelow(relative.substr(0, firstSlash), false, session);
    // A folder path lies between session and file only when the last slash comes after the first:
    // for "s/a/b/f" that path is "a/b", opened from the session folder in one call.
    if (error == 0 && lastSlash > firstSlash)
        error = session.openBelow(relative.substr(firstSlash + 1, lastSlash - firstSlash - 1), false, holder);
    if (error != 0)
    {
        errno = error;
        return -1;
    }
    const Platform::OpenedFolder& folder = lastSlash > firstSlash ? holder : session;
    const std::string name = relative.substr(lastSlash + 1);
    // The file must belong to the account that owns the session folder, whichever folder below it
    // holds the file.
    const int fd = folder.openFileOfAccount(name, session.owner(), maxBytes);
    if (fd >= 0)
        size = Platform::bytesOfOpenFile(fd);
    return fd;
}

bool isNotSessionsFile(int error)
{
    return error == ELOOP || error == EINVAL || error == EPERM || error == EMLINK || error == ENOTDIR;
}

std::string sessionInputRefusal(const std::string& input, int error, unsigned long long maxBytes)
{
    if (error == EFBIG)
        return "larger than " + std::to_string(maxBytes) + " bytes";
    if (isNotSessionsFile(error))
        return Poco::format(std::string(Texts::INPUT_NOT_SESSIONS), Utils::escapedPathForLog(input));
    return std::strerror(error);
}
} // namespace Quarn::Agent
