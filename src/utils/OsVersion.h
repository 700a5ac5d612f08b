#pragma once

#include <Poco/Types.h>

namespace Quarn::Utils
{
// The Windows version the build-environment detection works with.
struct OsVersion
{
    Poco::UInt32 major = 0;
    Poco::UInt32 minor = 0;
    Poco::UInt32 build = 0; // the low 16 bits of the build number
};

// Fills the version from the platform layer (an emulated Windows 10.0.19045
// on Linux, which cannot fail).
void getOsVersion(OsVersion& version);
OsVersion getOsVersion();
} // namespace Quarn::Utils
