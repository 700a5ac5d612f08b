/*
 * Appends each message as one line to a file that is opened on first use, archived to numbered
 * names once its size reaches the limit, and given up for good on the first failure. Every public
 * method takes the mutex and then runs the Locked steps, which assume it is held. broken is
 * atomic, so failed() reads it without the mutex.
 */
#include "utils/LogFileChannel.h"

#include "platform/FileSystem.h"
#include "platform/OwnFileAppend.h"
#include "utils/FoundationTexts.h"

#include <Poco/Format.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace Quarn::Utils
{
namespace
{
// Readable by the group that shares the log folder; the umask applies.
constexpr int kLogFileMode = 0640;

// Turns the errno of a failed own-file open into the warning's reason. The reason is a link, a
// name another account took, or a name that is not a regular file; any other errno gives the
// system's text.
std::string openFailure(int error)
{
    switch (error)
    {
    case ELOOP:
        return Texts::LOG_FILE_NAME_IS_LINK;
    case EPERM:
        return Texts::LOG_FILE_NAME_TAKEN;
    case EINVAL:
    case ENXIO:
        return Texts::LOG_FILE_NAME_NOT_FILE;
    default:
        return std::strerror(error);
    }
}
} // namespace

LogFileChannel::LogFileChannel(const std::string& pathValue, LogFileLimits limitValues)
    : path(pathValue), limits(limitValues)
{
}

LogFileChannel::~LogFileChannel()
{
    std::lock_guard<std::mutex> lock(mutex);
    closeLocked();
}

void LogFileChannel::open()
{
    std::lock_guard<std::mutex> lock(mutex);
    // A given-up file is not reopened, and a second descriptor is never opened over one already
    // open.
    if (!broken.load() && descriptor < 0)
        openLocked();
}

void LogFileChannel::close()
{
    std::lock_guard<std::mutex> lock(mutex);
    closeLocked();
}

void LogFileChannel::log(const Poco::Message& message)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (broken.load())
        return;
    if (descriptor < 0 && !openLocked())
        return;
    // Rotation comes before the write, so the line that crosses rotateBytes still lands in the old
    // file and the next line starts the new one.
    if (size >= limits.rotateBytes && !rotateLocked())
        return;
    writeLocked(message.getText() + "\n");
}

bool LogFileChannel::openLocked()
{
    descriptor = Platform::openOwnFileForAppending(path, kLogFileMode);
    if (descriptor < 0)
    {
        giveUpLocked(openFailure(errno));
        return false;
    }
    size = Platform::sizeOfOpenFile(descriptor);
    return true;
}

bool LogFileChannel::rotateLocked()
{
    // The file is closed first; shiftArchives then frees the name <path>.0 for the rename that
    // follows.
    closeLocked();
    shiftArchives();
    if (std::rename(path.c_str(), archivePath(0).c_str()) != 0)
    {
        giveUpLocked(std::strerror(errno));
        return false;
    }
    return openLocked();
}

bool LogFileChannel::writeLocked(const std::string& line)
{
    if (const int error = Platform::writeAllTo(descriptor, line, size))
    {
        giveUpLocked(std::strerror(error));
        return false;
    }
    return true;
}

void LogFileChannel::closeLocked()
{
    if (descriptor >= 0)
        Platform::closeDescriptor(descriptor);
    descriptor = -1;
}

void LogFileChannel::giveUpLocked(const std::string& reason)
{
    closeLocked();
    // The exchange makes only the first failure print a warning; later calls only close.
    if (broken.exchange(true))
        return;
    // Not through the logger: this runs inside its channels.
    const std::string warning = Poco::format(std::string(Texts::LOG_FILE_FAILED), path, reason);
    std::fprintf(stderr, "%s\n", warning.c_str());
    std::fflush(stderr);
}

void LogFileChannel::shiftArchives() const
{
    if (limits.keptArchives == 0)
        return;
    // Renaming and removing act on names: a link among the archives is moved
    // or removed itself, never followed.
    Platform::removeEntry(archivePath(limits.keptArchives - 1));
    // With keptArchives 3, <path>.2 was removed above; then .1 goes to .2 and .0 to .1, each only
    // if it exists. Counting down keeps a rename from overwriting an archive not yet moved.
    for (unsigned number = limits.keptArchives - 1; number > 0; --number)
    {
        const std::string from = archivePath(number - 1);
        if (Platform::entryModifiedAt(from))
            std::rename(from.c_str(), archivePath(number).c_str());
    }
    const auto oldest = std::chrono::system_clock::now() - limits.keptFor;
    // The age check starts at .1 because .0 does not exist yet; the current file is renamed to it
    // after this returns.
    for (unsigned number = 1; number < limits.keptArchives; ++number)
    {
        const std::string archive = archivePath(number);
        const auto modified = Platform::entryModifiedAt(archive);
        if (modified && *modified < oldest)
            Platform::removeEntry(archive);
    }
}

std::string LogFileChannel::archivePath(unsigned number) const
{
    return path + "." + std::to_string(number);
}
} // namespace Quarn::Utils
