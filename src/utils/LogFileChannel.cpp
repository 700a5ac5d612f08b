#include "utils/LogFileChannel.h"

#include "platform/OwnFileAppend.h"
#include "utils/FoundationTexts.h"

#include <Poco/Format.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace Quarn::Utils
{
namespace
{
// Readable by the group that shares the log folder; the umask applies.
constexpr int kLogFileMode = 0640;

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

bool exists(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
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
    struct stat st;
    size = ::fstat(descriptor, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    return true;
}

bool LogFileChannel::rotateLocked()
{
    closeLocked();
    shiftArchives();
    if (::rename(path.c_str(), archivePath(0).c_str()) != 0)
    {
        giveUpLocked(std::strerror(errno));
        return false;
    }
    return openLocked();
}

bool LogFileChannel::writeLocked(const std::string& line)
{
    const char* data = line.data();
    std::size_t left = line.size();
    while (left > 0)
    {
        const ssize_t written = ::write(descriptor, data, left);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
        {
            giveUpLocked(std::strerror(written < 0 ? errno : EIO));
            return false;
        }
        data += written;
        left -= static_cast<std::size_t>(written);
        size += static_cast<std::uint64_t>(written);
    }
    return true;
}

void LogFileChannel::closeLocked()
{
    if (descriptor >= 0)
        ::close(descriptor);
    descriptor = -1;
}

void LogFileChannel::giveUpLocked(const std::string& reason)
{
    closeLocked();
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
    ::unlink(archivePath(limits.keptArchives - 1).c_str());
    for (unsigned number = limits.keptArchives - 1; number > 0; --number)
    {
        const std::string from = archivePath(number - 1);
        if (exists(from))
            ::rename(from.c_str(), archivePath(number).c_str());
    }
    const auto oldest = std::chrono::system_clock::now() - limits.keptFor;
    for (unsigned number = 1; number < limits.keptArchives; ++number)
    {
        struct stat st;
        const std::string archive = archivePath(number);
        if (::lstat(archive.c_str(), &st) == 0 &&
            std::chrono::system_clock::from_time_t(st.st_mtime) < oldest)
            ::unlink(archive.c_str());
    }
}

std::string LogFileChannel::archivePath(unsigned number) const
{
    return path + "." + std::to_string(number);
}
} // namespace Quarn::Utils
