#pragma once

// Fixed texts of the cl.exe stand-in: its messages and the compiler options it
// writes for clang-cl.

namespace Quarn::Tools::ClStandinTexts
{
// Messages, each printed as one CR LF line on standard output
inline constexpr const char* NOT_INSTALLED =
    "cl.exe : fatal error: clang-cl is not installed (Debian package clang)";
inline constexpr const char* CANNOT_START = "cl.exe : fatal error: cannot start '";

// Targets by the folder of the program
inline constexpr const char* TARGET_OPTION = "--target=";
inline constexpr const char* TARGET_X64 = "x86_64-pc-linux-gnu";
inline constexpr const char* TARGET_X86 = "i686-pc-linux-gnu";
inline constexpr const char* X86_FOLDER = "x86";

// Sources are named by language
inline constexpr const char* CPP_SOURCE = "/Tp";
inline constexpr const char* C_SOURCE = "/Tc";
// The options of cl.exe that name the language of every source
inline constexpr const char* ALL_CPP = "/TP";
inline constexpr const char* ALL_C = "/TC";

// Options handed to the compiler driver itself
inline constexpr const char* STANDARD_OPTION = "/clang:-std=";
inline constexpr const char* STANDARD_LATEST = "c++latest";
inline constexpr const char* STANDARD_LATEST_CLANG = "c++2b";
inline constexpr const char* NO_OPTIMIZATION = "/clang:-O0";
inline constexpr const char* OPTIMIZE_SPEED = "/clang:-O2";
inline constexpr const char* OPTIMIZE_SIZE = "/clang:-Os";
inline constexpr const char* NO_INLINING = "/clang:-fno-inline";
inline constexpr const char* INLINE_MARKED = "/clang:-finline-hint-functions";
inline constexpr const char* INLINE_ANY = "/clang:-finline-functions";
inline constexpr const char* BUILTINS = "/clang:-fbuiltin";
inline constexpr const char* NO_BUILTINS = "/clang:-fno-builtin";
inline constexpr const char* OMIT_FRAME_POINTER = "/clang:-fomit-frame-pointer";
inline constexpr const char* KEEP_FRAME_POINTER = "/clang:-fno-omit-frame-pointer";
inline constexpr const char* DEBUG_INFORMATION = "/clang:-g";
} // namespace Quarn::Tools::ClStandinTexts
