#pragma once

// Fixed texts of the compile step: what the compiler's output is checked for
// and the error line of our own. Defined here once; code and tests use these.

namespace Quarn::Utils::Build::Texts
{
inline constexpr const char* TRACKER_ERROR = "FileTracker : error FTK1011:";
inline constexpr const char* CANNOT_OPEN_SOURCE = "fatal error C1083: Cannot open source file";
inline constexpr const char* PERMISSION_DENIED = ": Permission denied";
// <source> : fatal error QUARN0001: <reason>
inline constexpr const char* QUARN_ERROR_LINE = "%s : fatal error QUARN0001: %s";
} // namespace Quarn::Utils::Build::Texts
