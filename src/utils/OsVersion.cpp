/*
 * Fills OsVersion from the platform layer's Windows version; the overload that returns a value
 * delegates to the one that fills.
 */
#include "utils/OsVersion.h"

#include "platform/WindowsVersion.h"

namespace Quarn::Utils
{
void getOsVersion(OsVersion& version)
{
    Platform::WindowsVersion windows = Platform::getWindowsVersion();
    version.major = windows.major;
    version.minor = windows.minor;
    // Only the build's low 16 bits are kept.
    version.build = windows.build & 0xFFFF;
}

OsVersion getOsVersion()
{
    OsVersion version;
    getOsVersion(version);
    return version;
}
} // namespace Quarn::Utils
