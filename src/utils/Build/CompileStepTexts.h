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
// The line after the part of a compiler's output that is kept: <bytes>
inline constexpr const char* OUTPUT_LEFT_OUT =
    "[Quarn] %s more bytes of the compiler's output were left out here";
// The line after the output of a compile stopped at its time bound: <seconds>
inline constexpr const char* STOPPED_AT_TIME_BOUND = "[Quarn] The compile was stopped after %d seconds";
// <MiB>
inline constexpr const char* STOPPED_AT_WRITTEN_BOUND =
    "[Quarn] The compile was stopped: its files grew past %s MiB";
// A pre-processed input compiled under its own name: <input>, <source name>, <reason>
inline constexpr const char* INPUT_NOT_SOURCE_NAMED =
    "Compiling '%s' under its own name: no link named '%s' could be made for it (%s)";
} // namespace Quarn::Utils::Build::Texts
