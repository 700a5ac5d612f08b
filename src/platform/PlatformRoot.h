#pragma once

#include <string>

namespace Quarn::Platform
{
// The optional prefix of every fixed location (QUARN_PLATFORM_ROOT, empty by
// default, meaning "/"), without a trailing separator. Read on every call, so a
// test can point it at a private tree.
std::string platformRoot();

// An absolute location ("/etc/opt/Quarn") below the platform root.
std::string rootedPath(const std::string& absolutePath);
} // namespace Quarn::Platform
