#include "platform/FileReplace.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace Quarn::Platform
{
namespace
{
struct Ownership
{
    bool existed = false;
    mode_t mode = 0;
    gid_t group = 0;
    uid_t owner = 0;
    nlink_t links = 0;
    dev_t device = 0;
    ino_t inode = 0;
};

// 0 with the target's mode and group (or `existed` false), else the errno value.
int readOwnership(const std::string& target, Ownership& ownership)
{
    struct stat status;
    if (::lstat(target.c_str(), &status) != 0)
        return errno == ENOENT ? 0 : errno;
    if (S_ISLNK(status.st_mode))
        return ELOOP;
    if (!S_ISREG(status.st_mode))
        return EINVAL;
    ownership.existed = true;
    ownership.mode = status.st_mode & 07777;
    ownership.group = status.st_gid;
    ownership.owner = status.st_uid;
    ownership.links = status.st_nlink;
    ownership.device = status.st_dev;
    ownership.inode = status.st_ino;
    return 0;
}

int writeAll(int fd, const std::string& content)
{
    const char* data = content.data();
    size_t left = content.size();
    while (left > 0)
    {
        const ssize_t written = ::write(fd, data, left);
        if (written < 0)
        {
            if (errno == EINTR)
                continue;
            return errno;
        }
        data += written;
        left -= static_cast<size_t>(written);
    }
    return 0;
}

int applyOwnership(int fd, const Ownership& ownership, int newFileMode)
{
    if (!ownership.existed)
        return ::fchmod(fd, static_cast<mode_t>(newFileMode)) == 0 ? 0 : errno;
    if (::fchown(fd, static_cast<uid_t>(-1), ownership.group) != 0)
        return errno;
    return ::fchmod(fd, ownership.mode) == 0 ? 0 : errno;
}

// Writes the content over the file itself: for a file of this account's own,
// with no other name, in a directory where it may not create a name (one that
// the install made for it). The file is reached without following a link and
// must still be the one looked at.
int rewriteInPlace(const std::string& target, const std::string& content, const Ownership& ownership)
{
    if (!ownership.existed || ownership.owner != ::geteuid() || ownership.links != 1)
        return EACCES;
    const int fd = ::open(target.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno;
    struct stat status;
    int error = 0;
    if (::fstat(fd, &status) != 0)
        error = errno;
    else if (!S_ISREG(status.st_mode) || status.st_dev != ownership.device ||
             status.st_ino != ownership.inode || status.st_uid != ::geteuid())
        error = EACCES;
    if (error == 0)
        error = writeAll(fd, content);
    if (error == 0 && ::ftruncate(fd, static_cast<off_t>(content.size())) != 0)
        error = errno;
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    ::close(fd);
    return error;
}

// The temporary name's template, ".<file name>.XXXXXX" beside the target, with its terminator.
std::vector<char> temporaryTemplate(const std::string& target)
{
    const std::string::size_type slash = target.rfind('/');
    const std::string::size_type nameStart = slash == std::string::npos ? 0 : slash + 1;
    const std::string pattern = target.substr(0, nameStart) + "." + target.substr(nameStart) + ".XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    return buffer;
}
} // namespace

int currentUmask()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
    {
        if (line.rfind("Umask:", 0) == 0)
            return static_cast<int>(std::strtol(line.c_str() + 6, nullptr, 8));
    }
    return 022;
}

int replaceFileContent(const std::string& target, const std::string& content, int newFileMode)
{
    Ownership ownership;
    int error = readOwnership(target, ownership);
    if (error != 0)
        return error;

    std::vector<char> temporary = temporaryTemplate(target);
    // mkostemp creates the file with O_CREAT | O_EXCL and mode 0600: a planted
    // file or link of that name makes it pick another name.
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
    {
        error = errno;
        return error == EACCES || error == EPERM ? rewriteInPlace(target, content, ownership) : error;
    }
    error = writeAll(fd, content);
    if (error == 0)
        error = applyOwnership(fd, ownership, newFileMode);
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    // rename replaces whatever the target name holds (a link included) without following it.
    if (error == 0 && ::rename(temporary.data(), target.c_str()) != 0)
        error = errno;
    if (error != 0)
        ::unlink(temporary.data());
    return error;
}
} // namespace Quarn::Platform
