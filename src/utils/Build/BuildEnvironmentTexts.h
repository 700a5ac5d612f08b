/*
 * Supplies the strings that the detection code matches against vswhere and vcvarsall output, and
 * from which it builds paths, script arguments, record keys and log lines. A new channel needs an
 * entry here and a branch in each place that compares against the existing channel names.
 */
#pragma once

// Fixed texts of the build environments: variable and property names, tool
// names and places, and log lines. Defined here once; code and tests use these.

namespace Quarn::Utils::Build::Texts
{
// Records
inline constexpr const char* CL_EXE_FILENAME_PATH = "QUARN_CL_EXE_FILENAME_PATH";
// The compiler driver's variables of options put before (CL) and after (_CL_)
// those of its command line.
inline constexpr const char* ENV_CL_OPTIONS_BEFORE = "CL";
inline constexpr const char* ENV_CL_OPTIONS_AFTER = "_CL_";
// Filled in the order architecture, VC tools version, SDK version, as in
// "x64_14.38.33130_10.0.22621.0".
inline constexpr const char* VCVARS_KEY_FORMAT = "%s_%s_%s";
// Property names as vswhere prints them before ": "; instanceId opens each installation's block in
// its text output.
inline constexpr const char* PROPERTY_INSTALLATION_PATH = "installationPath";
inline constexpr const char* PROPERTY_INSTALLED_CHANNEL_ID = "installedChannelId";
inline constexpr const char* PROPERTY_INSTANCE_ID = "instanceId";

// The compiler's identity: "<clang>:<size>:<modified>|cl.exe:<size>:<modified>"
inline constexpr const char* COMPILER_IDENTITY_FORMAT = "%s:%s|cl.exe:%s";
// Two 64-bit numbers, a file's size and then its modification stamp, as used for the parts of the
// identity format.
inline constexpr const char* FILE_STAMP_FORMAT = "%Lu:%Ld";
inline constexpr const char* MISSING = "missing";
inline constexpr const char* POSIX_PATH_VARIABLE = "PATH";

// Channel names
inline constexpr const char* CHANNEL_PREFIX = "VisualStudio";
// getVersionFromChannelId reads only the second part, so the VS14 channel gives "14.0" and VS16
// gives "16.0".
inline constexpr const char* CHANNEL_VS14 = "VisualStudio.14.0";
inline constexpr const char* CHANNEL_VS16 = "VisualStudio.16.Release";
inline constexpr const char* CHANNEL_VS17 = "VisualStudio.17.Release";
inline constexpr const char* CHANNEL_VS18 = "VisualStudio.18.Release";

// Architectures every installation offers
inline constexpr const char* ARCH_X86 = "x86";
// determineDimensions gives every record exactly these two; another architecture appears only
// through addVCVars.
inline constexpr const char* ARCH_X64 = "x64";

// Tools and places (path components below their folders)
inline constexpr const char* GET_VCVARSALL_BAT = "get-vcvarsall.bat";
inline constexpr const char* VSWHERE_FOLDER = "microsoft Visual Studio";
inline constexpr const char* VSWHERE_SUBFOLDER = "Installer";
inline constexpr const char* VSWHERE_EXE = "vswhere.exe";
inline constexpr const char* VS14_FOLDER = "Microsoft Visual Studio 14.0";
inline constexpr const char* WINDOWS_KITS_FOLDER = "Windows Kits";
// Both spellings are scanned, and the version set drops repeats where they are the same folder.
inline constexpr const char* SDK_INCLUDE_FOLDERS[] = {"Include", "include"};
inline constexpr const char* SDK_UM_FOLDER = "um";
inline constexpr const char* VCVARSALL_BAT = "vcvarsall.bat";
// Counts as a failure only when the output starts with it.
inline constexpr const char* VCVARSALL_ERROR_MARKER = "[ERROR:vcvarsall.bat]";
inline constexpr const char* VCVARS_VER_FORMAT = "-vcvars_ver=%s";
// A tools version with this prefix is passed to newer vcvarsall.bat as -vcvars_ver=14.0.
inline constexpr const char* VCVARS_VER_14_0 = "14.0";
// Three dot-separated digit runs, as in "14.38.33130"; the SDK pattern below wants four, as in
// "10.0.22621.0".
inline constexpr const char* VC_TOOLS_VERSION_PATTERN = "^[0-9]*\\.[0-9]*\\.[0-9]*$";
inline constexpr const char* SDK_VERSION_PATTERN = "^[0-9]*\\.[0-9]*\\.[0-9]*\\.[0-9]*$";
// -legacy also lists installations older than the locator, -prerelease includes preview
// installations, and -format text prints the "key: value" lines that
// findInstalledBuildEnvironments parses.
inline constexpr const char* VSWHERE_ARGUMENTS[] = {"-nologo", "-nocolor", "-legacy", "-prerelease",
                                                    "-utf8",   "-format",  "text"};

// Log lines
inline constexpr const char* LOG_DETECTION_STARTS = "Checking for installed build environments...";
inline constexpr const char* LOG_VSWHERE_LINE = "vswhere.exe line : %s";
inline constexpr const char* LOG_VSWHERE_OUTPUT = "Output from vswhere.exe [rc=%d]: %s";
inline constexpr const char* LOG_DETECTION_TOOK =
    "Checking for installed build environments. Took %0.3f secs";
inline constexpr const char* LOG_NO_VCTOOLS_PATH =
    "Could not find VS Installation VCTools path '%s' for '%s'";
inline constexpr const char* LOG_NO_SDK_INCLUDE_PATH = "Could not find WindowsSDK Include path '%s'";
inline constexpr const char* LOG_DIMENSIONS =
    "Build Env '%s' has dimensions : archs '%s', VCToolsVersions '%s', WindowsSDKversions '%s'";
inline constexpr const char* LOG_NO_SCRIPT =
    "Could not find file '%s' - this is essential for fetching VC Vars";
inline constexpr const char* LOG_GETTING_VCVARS =
    "Getting VCvars for '%s' and target architecture '%s', vcToolsVersion '%s', windowsSDKversion '%s ...";
inline constexpr const char* LOG_NO_VCVARSALL = "Could not find vcvarsall.bat for '%s'";
inline constexpr const char* LOG_LAUNCHING_VCVARSALL = "Launching vcvarsall.bat : '%s' '%s'";
inline constexpr const char* LOG_VCVARSALL_ERROR = "Error from vcvarsall.bat [rc=%d]. Output : %s";
inline constexpr const char* LOG_VCVARSALL_OUTPUT = "Output from vcvarsall.bat [rc=%d]: %s";
inline constexpr const char* LOG_VCVARS_LOADED =
    "Loaded VCvars for build environment '%s' and target architecture "
    "'%s', vcToolsVersion '%s', windowsSDKversion '%s'. Took %0.3f secs";
inline constexpr const char* LOG_VCVARS_LOAD_FAILED =
    "Error loading VCvars for build environment '%s' and target architecture '%s', vcToolsVersion '%s', "
    "windowsSDKversion '%s'. Took %0.3f secs";
} // namespace Quarn::Utils::Build::Texts
