#include "platform/FolderTree.h"

#include <cerrno>
#include <ftw.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace Quarn::Platform
{
namespace
{
// nftw hands no context to its callback: one walk at a time per thread.
thread_local unsigned long long walkedBytes = 0;
thread_local unsigned long walkedEntries = 0;
thread_local unsigned long walkBound = 0;
constexpr int kOpenFolders = 16;

// Without a trailing separator, so that a link at the name is itself, not followed.
std::string withoutTrailingSeparator(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

int countEntry(const char*, const struct stat* info, int, FTW*)
{
    if (++walkedEntries > walkBound)
        return 1; // stops the walk
    const unsigned long long allocated = static_cast<unsigned long long>(info->st_blocks) * 512ull;
    const unsigned long long size = static_cast<unsigned long long>(info->st_size);
    walkedBytes += allocated > size ? allocated : size;
    return 0;
}

int removeEntry(const char* path, const struct stat*, int type, FTW*)
{
    // What cannot go stays; the walk goes on with the rest.
    if (type == FTW_DP)
        ::rmdir(path);
    else
        ::unlink(path);
    return 0;
}
} // namespace

unsigned long long bytesBelowFolder(const std::string& path, unsigned long maxEntries)
{
    const std::string folder = withoutTrailingSeparator(path);
    walkedBytes = 0;
    walkedEntries = 0;
    walkBound = maxEntries;
    const int result = ::nftw(folder.c_str(), countEntry, kOpenFolders, FTW_PHYS | FTW_MOUNT);
    if (result == 1)
        return std::numeric_limits<unsigned long long>::max();
    return walkedBytes;
}

bool removeFolderTree(const std::string& path)
{
    const std::string folder = withoutTrailingSeparator(path);
    struct stat info;
    if (::lstat(folder.c_str(), &info) != 0)
        return errno == ENOENT;
    if (!S_ISDIR(info.st_mode))
        return ::unlink(folder.c_str()) == 0;
    ::nftw(folder.c_str(), removeEntry, kOpenFolders, FTW_PHYS | FTW_DEPTH | FTW_MOUNT);
    return ::lstat(folder.c_str(), &info) != 0 && errno == ENOENT;
}
} // namespace Quarn::Platform
