#include "platform/FileSystem.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <linux/openat2.h>
#include <memory>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace Quarn::Platform
{
bool isLastingFileError(int errorCode)
{
    return errorCode == EACCES || errorCode == EPERM || errorCode == EROFS;
}

int moveIntoPlaceWithoutReplacing(const std::string& from, const std::string& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    int error = errno;
    if (error != EINVAL && error != ENOSYS)
        return error;
    // The file system cannot rename without replacing: link, then drop the old name.
    if (::link(from.c_str(), to.c_str()) != 0)
        return errno;
    ::unlink(from.c_str());
    return 0;
}

int createFileExclusively(const std::string& path, int mode)
{
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  static_cast<mode_t>(mode));
}

int openFileWithoutLinks(const std::string& path, int mode)
{
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && ::unlink(path.c_str()) != 0)
        return -1;
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                  static_cast<mode_t>(mode));
}

namespace
{
std::string randomHex()
{
    unsigned char bytes[8];
    size_t filled = 0;
    while (filled < sizeof(bytes))
    {
        const ssize_t got = ::getrandom(bytes + filled, sizeof(bytes) - filled, 0);
        if (got < 0)
        {
            if (errno == EINTR)
                continue;
            break;
        }
        filled += static_cast<size_t>(got);
    }
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char byte : bytes)
    {
        text += digits[byte >> 4];
        text += digits[byte & 0x0F];
    }
    return text;
}
} // namespace

namespace
{
// The longest file name the file systems take, in bytes.
constexpr std::string::size_type kMaxFileNameBytes = 255;

// ".<name>.<hex>.tmp", with the name cut (before a UTF-8 sequence) so that the
// whole fits kMaxFileNameBytes.
std::string temporaryName(const std::string& name, const std::string& hex)
{
    const std::string::size_type fixed = 1 + 1 + hex.size() + 4;
    std::string::size_type cut = name.size();
    if (fixed + cut > kMaxFileNameBytes)
    {
        cut = kMaxFileNameBytes - fixed;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
            --cut;
    }
    return "." + name.substr(0, cut) + "." + hex + ".tmp";
}
} // namespace

std::string unguessableTemporaryName(const std::string& name)
{
    return temporaryName(name, randomHex());
}

int createTemporaryFileBeside(const std::string& target, int mode, std::string& temporaryPath)
{
    const std::string::size_type slash = target.rfind('/');
    const std::string directory = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    // A name that is taken (by chance or on purpose) is not used; another is drawn.
    for (int attempt = 0; attempt < 16; ++attempt)
    {
        const std::string candidate = directory + temporaryName(name, randomHex());
        const int fd = createFileExclusively(candidate, mode);
        if (fd >= 0)
        {
            temporaryPath = candidate;
            return fd;
        }
        if (errno != EEXIST)
            return -1;
    }
    errno = EEXIST;
    return -1;
}

int linkUnderNameInNewFolder(const std::string& target, const std::string& name, std::string& linkPath)
{
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.size() > kMaxFileNameBytes || target.empty())
        return EINVAL;
    std::string absolute = target;
    if (absolute[0] != '/')
    {
        char* current = ::getcwd(nullptr, 0);
        if (current == nullptr)
            return errno;
        absolute = std::string(current) + "/" + target;
        std::free(current);
    }
    const std::string::size_type slash = absolute.rfind('/');
    const std::string directory = absolute.substr(0, slash + 1);
    const std::string targetName = absolute.substr(slash + 1);
    for (int attempt = 0; attempt < 16; ++attempt)
    {
        const std::string folder = directory + temporaryName(targetName, randomHex());
        if (::mkdir(folder.c_str(), 0700) != 0)
        {
            if (errno == EEXIST)
                continue;
            return errno;
        }
        const std::string link = folder + "/" + name;
        if (::symlink(absolute.c_str(), link.c_str()) != 0)
        {
            const int error = errno;
            ::rmdir(folder.c_str());
            return error;
        }
        linkPath = link;
        return 0;
    }
    return EEXIST;
}

int removeLinkAndFolder(const std::string& linkPath)
{
    if (::unlink(linkPath.c_str()) != 0 && errno != ENOENT)
        return errno;
    const std::string::size_type slash = linkPath.rfind('/');
    if (slash == std::string::npos || slash == 0)
        return 0;
    return ::rmdir(linkPath.substr(0, slash).c_str()) == 0 ? 0 : errno;
}

int createSharedDirectories(const std::string& path, int mode)
{
    if (path.empty())
        return 0;
    struct stat st;
    if (::stat(path.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    std::string parent = path;
    while (parent.size() > 1 && parent.back() == '/')
        parent.pop_back();
    const std::string::size_type slash = parent.rfind('/');
    if (slash != std::string::npos && slash > 0)
    {
        const int error = createSharedDirectories(parent.substr(0, slash), mode);
        if (error != 0)
            return error;
    }
    return createSharedDirectory(path, mode);
}

int createSharedDirectory(const std::string& path, int mode)
{
    if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0)
    {
        // There already, or made by another process meanwhile: fine when it is a directory.
        const int error = errno;
        struct stat st;
        return error == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? 0 : error;
    }
    // mkdir applies the umask and may drop the set-group-ID bit: set the mode exactly.
    return ::chmod(path.c_str(), static_cast<mode_t>(mode)) == 0 ? 0 : errno;
}

void restrictCreationModesToGroup()
{
    ::umask(027);
}

std::string resolvedPath(const std::string& path)
{
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr)
        return std::string();
    std::string result(resolved);
    std::free(resolved);
    return result;
}
namespace
{
// A descriptor that names the file at the path without opening it (O_PATH),
// with no link followed in any part of the path where the kernel offers
// openat2, else none in the last part.
int openPathWithoutLinks(const std::string& path)
{
#ifdef SYS_openat2
    open_how how{};
    how.flags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const long fd = ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof(how));
    if (fd >= 0 || errno != ENOSYS)
        return static_cast<int>(fd);
#endif
    return ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
}

bool sameFile(const struct stat& one, const struct stat& other)
{
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}
} // namespace

int openRegularFileForReading(const std::string& path, unsigned long long maxBytes)
{
    const int named = openPathWithoutLinks(path);
    if (named < 0)
        return -1;
    struct stat info;
    int error = 0;
    if (::fstat(named, &info) != 0)
        error = errno;
    else if (S_ISLNK(info.st_mode))
        error = ELOOP;
    else if (!S_ISREG(info.st_mode))
        error = EINVAL;
    else if (static_cast<unsigned long long>(info.st_size) > maxBytes)
        error = EFBIG;
    int fd = -1;
    if (error == 0)
    {
        // Opened through the descriptor that named it: the same regular file.
        const std::string self = "/proc/self/fd/" + std::to_string(named);
        fd = ::open(self.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        struct stat opened;
        if (fd < 0)
            error = errno;
        else if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || !sameFile(info, opened))
            error = EINVAL;
    }
    ::close(named);
    if (error != 0)
    {
        if (fd >= 0)
            ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

PathOwners ownersOf(const std::string& path)
{
    PathOwners owners;
    struct stat entry;
    if (::lstat(path.c_str(), &entry) != 0)
    {
        owners.error = errno;
        return owners;
    }
    owners.owner = static_cast<long>(entry.st_uid);
    struct stat target;
    if (S_ISLNK(entry.st_mode) && ::stat(path.c_str(), &target) == 0)
        owners.targetOwner = static_cast<long>(target.st_uid);
    return owners;
}

std::optional<std::chrono::system_clock::time_point> entryModifiedAt(const std::string& path)
{
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0)
        return std::nullopt;
    return std::chrono::system_clock::from_time_t(st.st_mtime);
}

int removeEntry(const std::string& path)
{
    return ::unlink(path.c_str()) == 0 ? 0 : errno;
}

int readAccessError(const std::string& path)
{
    return ::access(path.c_str(), R_OK) == 0 ? 0 : errno;
}

int writeAccessError(const std::string& path)
{
    return ::access(path.c_str(), W_OK) == 0 ? 0 : errno;
}
} // namespace Quarn::Platform

namespace Quarn::Platform
{
int createPrivateFolder(const std::string& path)
{
    if (::mkdir(path.c_str(), 0700) != 0)
        return errno;
    // mkdir applies the umask, which may only take away: the mode is set exactly.
    return ::chmod(path.c_str(), 0700) == 0 ? 0 : errno;
}

namespace
{
bool writeAll(int fd, const char* bytes, std::size_t count)
{
    while (count > 0)
    {
        const ssize_t written = ::write(fd, bytes, count);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes += written;
        count -= static_cast<std::size_t>(written);
    }
    return true;
}
} // namespace

unsigned long long bytesOfOpenFile(int fd)
{
    struct stat info
    {
    };
    return ::fstat(fd, &info) == 0 ? static_cast<unsigned long long>(info.st_size) : 0;
}

namespace
{
// The block a copy reads and writes at a time: small enough to come from the
// heap and stay in the processor's cache between its read, whatever looks at
// it and its write, and left unfilled (a copy of a few megabytes costs no
// more than its reads and writes).
constexpr std::size_t kCopyBlockBytes = 64 * 1024;
} // namespace

int copyDescriptor(int from, int to, unsigned long long maxBytes, const CopiedBytes& copied)
{
    const std::unique_ptr<char[]> buffer(new char[kCopyBlockBytes]);
    unsigned long long total = 0;
    for (;;)
    {
        const ssize_t count = ::read(from, buffer.get(), kCopyBlockBytes);
        if (count < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (count < 0)
            return errno;
        if (count == 0)
            return 0;
        total += static_cast<unsigned long long>(count);
        if (total > maxBytes)
            return EFBIG;
        if (copied)
            copied(buffer.get(), static_cast<std::size_t>(count));
        if (!writeAll(to, buffer.get(), static_cast<std::size_t>(count)))
            return errno != 0 ? errno : EIO;
    }
}

namespace
{
// Closes the descriptor `to` after copying `from` into it; the first error wins.
int copyAndClose(int from, int to, unsigned long long maxBytes, const CopiedBytes& copied)
{
    const int error = copyDescriptor(from, to, maxBytes, copied);
    const int closed = ::close(to) == 0 ? 0 : errno;
    return error != 0 ? error : closed;
}

// The parts of a relative path, without empty ones and ".".
std::vector<std::string> partsOf(const std::string& relative)
{
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    while (start < relative.size())
    {
        std::string::size_type slash = relative.find('/', start);
        if (slash == std::string::npos)
            slash = relative.size();
        std::string part = relative.substr(start, slash - start);
        start = slash + 1;
        if (!part.empty() && part != ".")
            parts.push_back(std::move(part));
    }
    return parts;
}

// A descriptor (opened with `access`: O_PATH or O_RDONLY) of the folder `part`
// in the folder `folder`, the name opened as itself: a link fails with ELOOP,
// anything but a folder with ENOTDIR, ".." with EINVAL; -1 with errno set.
int openFolderPart(int folder, const std::string& part, int access)
{
    if (part == "..")
    {
        errno = EINVAL;
        return -1;
    }
    const int fd = ::openat(folder, part.c_str(), access | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    // O_PATH with O_NOFOLLOW opens a link as itself: only a folder leads on.
    struct stat info
    {
    };
    if (::fstat(fd, &info) != 0 || !S_ISDIR(info.st_mode))
    {
        const int error = S_ISLNK(info.st_mode) ? ELOOP : ENOTDIR;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// A descriptor (O_PATH) of the folder that `relative` names below the folder
// `base`, with no link followed below `base`; -1 with errno set.
int openFolderWithoutLinks(const std::string& base, const std::string& relative)
{
    int fd = ::open(base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    for (const std::string& part : partsOf(relative))
    {
        if (fd < 0)
            break;
        const int next = openFolderPart(fd, part, O_PATH);
        const int error = errno;
        ::close(fd);
        fd = next;
        errno = error;
    }
    return fd;
}

// Copies the open file `from` into a new file under a name that cannot be
// guessed in the folder `folder`, then renames it to `name` there.
int copyIntoFolder(int from, int folder, const std::string& name, unsigned long long maxBytes, int mode,
                   const CopiedBytes& copied)
{
    for (int attempt = 0; attempt < 16; ++attempt)
    {
        const std::string temporary = temporaryName(name, randomHex());
        const int to =
            ::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                     static_cast<mode_t>(mode));
        if (to < 0 && errno == EEXIST)
            continue;
        if (to < 0)
            return errno;
        int error = copyAndClose(from, to, maxBytes, copied);
        if (error == 0 && ::renameat(folder, temporary.c_str(), folder, name.c_str()) != 0)
            error = errno;
        if (error != 0)
            ::unlinkat(folder, temporary.c_str(), 0);
        return error;
    }
    return EEXIST;
}
} // namespace

namespace
{
// Splits `target`, a path below the folder `base`, into the folders below
// `base` and the last name; false when it is not below `base` or the name is
// empty, "." or "..".
bool splitBelow(const std::string& base, const std::string& target, std::string& folderPart,
                std::string& name)
{
    const std::string prefix = !base.empty() && base.back() == '/' ? base : base + "/";
    if (base.empty() || target.size() <= prefix.size() || target.compare(0, prefix.size(), prefix) != 0)
        return false;
    const std::string relative = target.substr(prefix.size());
    const std::string::size_type slash = relative.rfind('/');
    folderPart = slash == std::string::npos ? std::string() : relative.substr(0, slash);
    name = slash == std::string::npos ? relative : relative.substr(slash + 1);
    return !name.empty() && name != "." && name != "..";
}
} // namespace

int copyRegularFile(const std::string& from, const std::string& to, unsigned long long maxBytes, int mode)
{
    const int in = openRegularFileForReading(from, maxBytes);
    if (in < 0)
        return errno;
    const int out = createFileExclusively(to, mode);
    if (out < 0)
    {
        const int error = errno;
        ::close(in);
        return error;
    }
    const int error = copyAndClose(in, out, maxBytes, CopiedBytes());
    ::close(in);
    if (error != 0)
        ::unlink(to.c_str());
    return error;
}

int copyRegularFileBelow(const std::string& base, const std::string& from, const std::string& target,
                         unsigned long long maxBytes, int mode, const CopiedBytes& copied)
{
    const std::string prefix = !base.empty() && base.back() == '/' ? base : base + "/";
    std::string folderPart;
    std::string name;
    if (!splitBelow(base, target, folderPart, name))
        return EINVAL;
    const int in = openRegularFileForReading(from, maxBytes);
    if (in < 0)
        return errno;
    const int folder = openFolderWithoutLinks(prefix, folderPart);
    int error = folder < 0 ? errno : copyIntoFolder(in, folder, name, maxBytes, mode, copied);
    if (folder >= 0)
        ::close(folder);
    ::close(in);
    return error;
}

int createSharedDirectoriesBelow(const std::string& base, const std::string& target, int mode)
{
    std::string folder = target;
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    std::string folderPart;
    std::string name;
    if (!splitBelow(base, folder, folderPart, name))
        return EINVAL;
    const std::string relative = folderPart.empty() ? name : folderPart + "/" + name;
    const std::string prefix = base.back() == '/' ? base : base + "/";
    int current = openFolderWithoutLinks(prefix, "");
    if (current < 0)
        return errno;
    for (const std::string& part : partsOf(relative))
    {
        const bool made = part != ".." && ::mkdirat(current, part.c_str(), static_cast<mode_t>(mode)) == 0;
        if (!made && part != ".." && errno != EEXIST)
        {
            const int error = errno;
            ::close(current);
            return error;
        }
        // A folder made here is opened to read, so that its mode can be set
        // through it; one that was there only to pass through.
        const int next = openFolderPart(current, part, made ? O_RDONLY : O_PATH);
        int error = errno;
        ::close(current);
        current = next;
        if (current < 0)
            return error;
        // mkdirat applies the umask and may drop the set-group-ID bit: the
        // folder made here gets the mode exactly, through its descriptor.
        if (made && ::fchmod(current, static_cast<mode_t>(mode)) != 0)
        {
            error = errno;
            ::close(current);
            return error;
        }
    }
    ::close(current);
    return 0;
}

int removeFileBelow(const std::string& base, const std::string& target)
{
    std::string folderPart;
    std::string name;
    if (!splitBelow(base, target, folderPart, name))
        return EINVAL;
    const std::string prefix = base.back() == '/' ? base : base + "/";
    const int folder = openFolderWithoutLinks(prefix, folderPart);
    if (folder < 0)
        return errno;
    const int error = ::unlinkat(folder, name.c_str(), 0) == 0 ? 0 : errno;
    ::close(folder);
    return error;
}
} // namespace Quarn::Platform
