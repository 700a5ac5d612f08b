#pragma once

#include <Poco/Types.h>

#include <functional>
#include <string>

namespace Quarn::Platform
{
// The bytes available to the caller on the file system holding `directory`
// (statvfs). Returns 0, or the errno value when it cannot be measured.
int getDiskFreeSpace(const std::string& directory, Poco::UInt64& bytesAvailable);

// Replaces the measurement, for tests; an empty function restores it.
using DiskFreeSpaceProvider = std::function<int(const std::string&, Poco::UInt64&)>;
void setDiskFreeSpaceProvider(DiskFreeSpaceProvider provider);
} // namespace Quarn::Platform
