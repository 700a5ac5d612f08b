#include "platform/OwnFileAppend.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Quarn::Platform
{
namespace
{
// A name made meanwhile (by anyone) is looked at again, a few times at most.
constexpr int kAttempts = 4;

// Checks what an existing name opened to; the descriptor is kept only for a
// regular file of this user with this one name.
int keepWhenOwn(int fd)
{
    struct stat st;
    int error = 0;
    if (::fstat(fd, &st) != 0)
        error = errno;
    else if (!S_ISREG(st.st_mode))
        error = EINVAL;
    else if (st.st_uid != ::geteuid() || st.st_nlink != 1)
        error = EPERM;
    else if (::fcntl(fd, F_SETFL, O_APPEND) != 0)
        error = errno;
    if (error == 0)
        return fd;
    ::close(fd);
    errno = error;
    return -1;
}
} // namespace

int openOwnFileForAppending(const std::string& path, int mode)
{
    for (int attempt = 0; attempt < kAttempts; ++attempt)
    {
        // O_NONBLOCK: a FIFO at the name would otherwise wait for a reader.
        const int fd =
            ::open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd >= 0)
            return keepWhenOwn(fd);
        if (errno != ENOENT)
            return -1;
        const int created =
            ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                   static_cast<mode_t>(mode));
        if (created >= 0 || errno != EEXIST)
            return created;
    }
    errno = EEXIST;
    return -1;
}

std::uint64_t sizeOfOpenFile(int descriptor)
{
    struct stat st;
    return ::fstat(descriptor, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

int writeAllTo(int descriptor, const std::string& data, std::uint64_t& written)
{
    const char* next = data.data();
    std::size_t left = data.size();
    while (left > 0)
    {
        const ssize_t count = ::write(descriptor, next, left);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return count < 0 ? errno : EIO;
        next += count;
        left -= static_cast<std::size_t>(count);
        written += static_cast<std::uint64_t>(count);
    }
    return 0;
}

void closeDescriptor(int descriptor)
{
    ::close(descriptor);
}
} // namespace Quarn::Platform
