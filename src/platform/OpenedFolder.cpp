/*
 * Works on folders by descriptor. Each name is resolved against an already opened folder with the
 * *at calls, and each step down is opened without following a link and then checked with fstat, so
 * a link swapped in is refused rather than followed. OpenedFolder owns one descriptor (-1 when
 * empty) that can be moved but not copied; open and openBelow fill it, and the other members act
 * on names inside it. removeTree recurses through removeBelow and emptyFolder, which stay on the
 * starting folder's device and stop at kDeepestFolder. The read openers stack their refusals
 * through keepUnlessRefused.
 */
#include "platform/OpenedFolder.h"

#include "platform/FileSystem.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Quarn::Platform
{
namespace
{
// After 16 EEXIST results in a row, createTemporaryFile gives up with EEXIST.
constexpr int kTemporaryNameAttempts = 16;

// The next part of `relative` from `start`, moving `start` past it.
std::string nextPart(const std::string& relative, std::string::size_type& start)
{
    // Example: for "a/b" from 0 this gives "a" and start 2, then "b" and start 4, which is past
    // size 3 and ends the callers' loops. For "a/" the second call gives an empty part.
    std::string::size_type slash = relative.find('/', start);
    if (slash == std::string::npos)
        slash = relative.size();
    std::string part = relative.substr(start, slash - start);
    start = slash + 1;
    return part;
}

// Keeps the open descriptor when `refusal` finds nothing against what it
// refers to (0); otherwise closes it and gives -1 with errno set to the
// refusal (or to fstat's error).
template <class Refusal> int keepUnlessRefused(int descriptor, Refusal refusal)
{
    struct stat info
    {
    };
    // fstat's errno is taken before close can overwrite it; otherwise the refusal decides.
    const int error = ::fstat(descriptor, &info) != 0 ? errno : refusal(info);
    if (error == 0)
        return descriptor;
    ::close(descriptor);
    // errno is set after close, so close cannot clobber it.
    errno = error;
    return -1;
}

// A descriptor of the folder `name` below the folder `parent`, no link
// followed; -1 with errno set (ELOOP for a link, ENOTDIR for anything else).
int openFolderEntry(int parent, const std::string& name)
{
    // O_PATH needs no read permission. With O_NOFOLLOW it opens a link as itself instead of
    // failing, so the S_ISLNK test below is what turns a link into ELOOP.
    const int next = ::openat(parent, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0)
        return -1;
    return keepUnlessRefused(next,
                             [](const struct stat& info) {
                                 return S_ISLNK(info.st_mode) ? ELOOP : S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
                             });
}
// The names in the folder `folder` (any descriptor of it), "." and ".." left
// out; 0 or the errno value.
int namesIn(int folder, std::vector<std::string>& names)
{
    // An O_PATH descriptor cannot be listed, so the folder is reopened through "." for reading.
    const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0)
        return errno;
    // On success the DIR owns `listing`, and closedir closes it.
    DIR* entries = ::fdopendir(listing);
    if (entries == nullptr)
    {
        const int error = errno;
        ::close(listing);
        return error;
    }
    // readdir returns null both at the end and on error, so errno is cleared before each call; 0
    // afterwards means the end was reached.
    errno = 0;
    while (const dirent* entry = ::readdir(entries))
    {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
        errno = 0;
    }
    const int error = errno;
    ::closedir(entries);
    return error;
}

// Declared ahead because emptyFolder and removeBelow call each other.
int removeBelow(int parent, const std::string& name, dev_t device, int depth);

// Removes everything in the folder `folder`; the first errno value met, or 0.
int emptyFolder(int folder, dev_t device, int depth)
{
    std::vector<std::string> names;
    // A listing error is remembered, but the names that were listed are still removed; only the
    // first error met is kept.
    int first = namesIn(folder, names);
    for (const std::string& name : names)
    {
        const int error = removeBelow(folder, name, device, depth);
        if (first == 0)
            first = error;
    }
    return first;
}

// Removes the entry `name` of the folder `parent` and what is below it; 0 when
// nothing is left at the name.
int removeBelow(int parent, const std::string& name, dev_t device, int depth)
{
    struct stat info
    {
    };
    // A link is looked at as itself and removed as a plain entry. ENOENT counts as success, since
    // nothing is left at the name.
    if (::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? 0 : errno;
    if (!S_ISDIR(info.st_mode))
        return ::unlinkat(parent, name.c_str(), 0) == 0 || errno == ENOENT ? 0 : errno;
    // A folder on another device, such as a mount point, is not entered.
    if (info.st_dev != device)
        return EXDEV;
    // The named folder is depth 0 and each level down adds one, so depths 0 to 255 are entered and
    // a folder at 256 stays with ELOOP.
    if (depth >= OpenedFolder::kDeepestFolder)
        return ELOOP;
    // Opened as itself: a link put at the name meanwhile fails (ELOOP,
    // ENOTDIR) and leads the walk nowhere.
    const int below =
        ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    // A folder that vanished between the look and the open counts as removed.
    if (below < 0)
        return errno == ENOENT ? 0 : errno;
    struct stat opened
    {
    };
    // The device is checked again on the opened folder, because the entry may have been swapped
    // after fstatat.
    int error = ::fstat(below, &opened) != 0 ? errno : opened.st_dev != device ? EXDEV : 0;
    if (error == 0)
        error = emptyFolder(below, device, depth + 1);
    ::close(below);
    // Removing the folder is tried even after an error below; when something stayed, it fails, and
    // the earlier error is the one returned.
    if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT && error == 0)
        error = errno;
    return error;
}
} // namespace

bool isPlainRelativePath(const std::string& relative)
{
    if (relative.empty() || relative.front() == '/')
        return false;
    std::string::size_type start = 0;
    // The `<=` lets a trailing slash produce one more, empty, part, which is then refused: "a/" is
    // not plain.
    while (start <= relative.size())
    {
        const std::string part = nextPart(relative, start);
        if (part.empty() || part == "." || part == "..")
            return false;
    }
    return true;
}

OpenedFolder::~OpenedFolder()
{
    if (fd >= 0)
        ::close(fd);
}

// The moved-from object holds -1, so its destructor closes nothing.
OpenedFolder::OpenedFolder(OpenedFolder&& other) noexcept : fd(other.fd)
{
    other.fd = -1;
}

OpenedFolder& OpenedFolder::operator=(OpenedFolder&& other) noexcept
{
    // Without this guard, a self-move would close the descriptor and then keep it.
    if (this != &other)
    {
        if (fd >= 0)
            ::close(fd);
        fd = other.fd;
        other.fd = -1;
    }
    return *this;
}

int OpenedFolder::open(const std::string& path)
{
    // Only the last part of `path` is refused as a link; the parts before it resolve as any path
    // does.
    const int opened = openFolderEntry(AT_FDCWD, path);
    if (opened < 0)
        return errno;
    *this = OpenedFolder();
    fd = opened;
    return 0;
}

long OpenedFolder::owner() const
{
    struct stat info
    {
    };
    return fd >= 0 && ::fstat(fd, &info) == 0 ? static_cast<long>(info.st_uid) : -1;
}

int OpenedFolder::listEntries(std::vector<std::string>& names) const
{
    names.clear();
    return fd < 0 ? EBADF : namesIn(fd, names);
}

FolderEntry OpenedFolder::lookAt(const std::string& name) const
{
    FolderEntry entry;
    struct stat info
    {
    };
    if (fd < 0 || ::fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
    {
        // EBADF when no folder is open; otherwise fstatat's errno, with ENOENT meaning nothing is
        // at the name.
        entry.error = fd < 0 ? EBADF : errno;
        return entry;
    }
    entry.folder = S_ISDIR(info.st_mode);
    entry.regularFile = S_ISREG(info.st_mode);
    entry.link = S_ISLNK(info.st_mode);
    entry.owner = static_cast<long>(info.st_uid);
    entry.links = static_cast<unsigned long>(info.st_nlink);
    // Seconds and nanoseconds are joined, and the nanoseconds are cast to the clock's own
    // duration.
    entry.modified = std::chrono::system_clock::from_time_t(info.st_mtim.tv_sec) +
                     std::chrono::duration_cast<std::chrono::system_clock::duration>(
                         std::chrono::nanoseconds(info.st_mtim.tv_nsec));
    return entry;
}

int OpenedFolder::removeTree(const std::string& name) const
{
    struct stat info
    {
    };
    if (fd < 0)
        return EBADF;
    // Only a single entry name is accepted: "a/b", ".", ".." and "" give EINVAL.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        return EINVAL;
    if (::fstat(fd, &info) != 0)
        return errno;
    // The opened folder's own device pins the walk, which starts at depth 0.
    return removeBelow(fd, name, info.st_dev, 0);
}

int OpenedFolder::openBelow(const std::string& relative, bool make, OpenedFolder& below, int mode) const
{
    if (fd < 0)
        return EBADF;
    if (!isPlainRelativePath(relative))
        return EINVAL;
    // The descriptor is duplicated so that closing each step never closes this object's own. If
    // the duplicate fails, the loop is skipped and errno is returned below.
    int current = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    std::string::size_type start = 0;
    while (current >= 0 && start <= relative.size())
    {
        const std::string part = nextPart(relative, start);
        // EEXIST is accepted, since whatever already exists still goes through openFolderEntry,
        // which refuses a link (ELOOP) or a non-folder (ENOTDIR).
        if (make && ::mkdirat(current, part.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST)
        {
            const int error = errno;
            ::close(current);
            return error;
        }
        const int next = openFolderEntry(current, part);
        // The step's errno is saved before close can change it.
        const int error = errno;
        ::close(current);
        current = next;
        if (current < 0)
            return error;
    }
    if (current < 0)
        return errno;
    // `below` is replaced only on success, and its previous descriptor is closed.
    below = OpenedFolder();
    below.fd = current;
    return 0;
}

int OpenedFolder::createTemporaryFile(const std::string& name, int mode, std::string& temporaryName) const
{
    for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt)
    {
        const std::string candidate = unguessableTemporaryName(name);
        // O_EXCL fails on any existing name, a link included, so a collision only leads to a new
        // candidate; any other error is returned at once.
        const int file = ::openat(fd, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                  static_cast<mode_t>(mode));
        if (file >= 0)
        {
            temporaryName = candidate;
            return file;
        }
        if (errno != EEXIST)
            return -1;
    }
    errno = EEXIST;
    return -1;
}

int OpenedFolder::renameEntry(const std::string& from, const std::string& to) const
{
    // Both names are relative to this one folder, so the rename replaces `to` in a single step.
    return ::renameat(fd, from.c_str(), fd, to.c_str()) == 0 ? 0 : errno;
}

int OpenedFolder::removeEntry(const std::string& name) const
{
    return ::unlinkat(fd, name.c_str(), 0) == 0 ? 0 : errno;
}

bool OpenedFolder::holdsRegularFile(const std::string& name) const
{
    struct stat info
    {
    };
    return ::fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode);
}

int OpenedFolder::replaceEntry(const std::string& name, const std::string& content, int mode) const
{
    std::string temporary;
    const int file = createTemporaryFile(name, mode, temporary);
    if (file < 0)
        return errno;
    int error = 0;
    // A short write continues from `done`, and EINTR is retried.
    for (std::string::size_type done = 0; error == 0 && done < content.size();)
    {
        const ssize_t written = ::write(file, content.data() + done, content.size() - done);
        if (written < 0 && errno != EINTR)
            error = errno;
        else if (written > 0)
            done += static_cast<std::string::size_type>(written);
    }
    // An error reported only by close also fails the replacement.
    if (::close(file) != 0 && error == 0)
        error = errno;
    if (error == 0)
        error = renameEntry(temporary, name);
    // On every failure, the failed rename included, the temporary name is removed.
    if (error != 0)
        removeEntry(temporary);
    return error;
}

int OpenedFolder::openForReading(const std::string& name, unsigned long long maxBytes) const
{
    // O_NONBLOCK keeps a FIFO at the name from blocking the open; O_NOCTTY keeps a terminal from
    // becoming the controlling one.
    const int file = ::openat(fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (file < 0)
        return -1;
    return keepUnlessRefused(file,
                             [maxBytes](const struct stat& info)
                             {
                                 if (!S_ISREG(info.st_mode))
                                     return EINVAL;
                                 // Example: with maxBytes 4096, a 4096-byte file is kept and a
                                 // 4097-byte one gives EFBIG.
                                 return static_cast<unsigned long long>(info.st_size) > maxBytes ? EFBIG : 0;
                             });
}

int OpenedFolder::openOwnFileForReading(const std::string& name, unsigned long long maxBytes) const
{
    // The effective user id is the owner required.
    return openFileOfAccount(name, static_cast<long>(::geteuid()), maxBytes);
}

int OpenedFolder::readOwnFile(const std::string& name, unsigned long long maxBytes, std::string& text) const
{
    text.clear();
    const int file = openOwnFileForReading(name, maxBytes);
    if (file < 0)
        return errno;
    char buffer[4096];
    // Chunks are appended until read returns 0 or less.
    for (ssize_t count; (count = ::read(file, buffer, sizeof(buffer))) > 0;)
        text.append(buffer, static_cast<std::size_t>(count));
    ::close(file);
    return 0;
}

int OpenedFolder::openFileOfAccount(const std::string& name, long account, unsigned long long maxBytes) const
{
    // The refusals stack: first type and size, then owner and link count; each refusal closes the
    // descriptor.
    const int file = openForReading(name, maxBytes);
    if (file < 0)
        return -1;
    return keepUnlessRefused(file,
                             [account](const struct stat& info)
                             {
                                 // A negative account is always refused. A second link made by
                                 // another account would pass the owner test, hence EMLINK.
                                 if (account < 0 || static_cast<long>(info.st_uid) != account)
                                     return EPERM;
                                 return info.st_nlink != 1 ? EMLINK : 0;
                             });
}
} // namespace Quarn::Platform
