#include "platform/FolderTree.h"

#include "platform/OpenedFolder.h"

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
    // The folder that holds it is reached by its path, what is at the name and
    // below it only from there, with no link followed (OpenedFolder::removeTree).
    const std::string folder = withoutTrailingSeparator(path);
    const std::string::size_type slash = folder.rfind('/');
    const std::string parent = slash == std::string::npos ? std::string(".")
                               : slash == 0               ? std::string("/")
                                                          : folder.substr(0, slash);
    const std::string name = slash == std::string::npos ? folder : folder.substr(slash + 1);
    OpenedFolder holder;
    const int error = holder.open(parent);
    if (error != 0)
        return error == ENOENT;
    return holder.removeTree(name) == 0;
}
} // namespace Quarn::Platform
