/*
 * Measures free space with statvfs unless a test provider is set; the provider is copied under the
 * mutex and called without it.
 */
#include "platform/DiskSpace.h"

#include <cerrno>
#include <mutex>
#include <sys/statvfs.h>

namespace Quarn::Platform
{
namespace
{
std::mutex providerMutex;
DiskFreeSpaceProvider testProvider;
} // namespace

int getDiskFreeSpace(const std::string& directory, Poco::UInt64& bytesAvailable)
{
    DiskFreeSpaceProvider provider;
    {
        std::lock_guard<std::mutex> lock(providerMutex);
        provider = testProvider;
    }
    if (provider)
        return provider(directory, bytesAvailable);
    struct statvfs info
    {
    };
    if (::statvfs(directory.c_str(), &info) != 0)
        return errno;
    // f_bavail counts blocks free to unprivileged callers, in f_frsize units: 1000 blocks of 4096
    // bytes give 4096000.
    bytesAvailable = static_cast<Poco::UInt64>(info.f_bavail) * info.f_frsize;
    return 0;
}

void setDiskFreeSpaceProvider(DiskFreeSpaceProvider provider)
{
    std::lock_guard<std::mutex> lock(providerMutex);
    testProvider = std::move(provider);
}
} // namespace Quarn::Platform
