/*
 * Collects the fixed strings of the enabler by the part that uses them, each as an inline
 * constexpr pointer to a literal, so each has one definition shared by every file that includes
 * it. Element and attribute names here are matched exactly, with case, against user files and
 * solutions, and the log lines carry printf-style placeholders that the logging calls fill in
 * argument order.
 */
#pragma once

// The fixed texts of quarn-vs-solution-enabler: what it writes into user files,
// its option names and its log lines.

#include "utils/FoundationTexts.h"
#include "utils/ProgramTexts.h"

namespace Quarn::Tools::Texts
{
// Project user files
inline constexpr const char* MSBUILD_NAMESPACE = "http://schemas.microsoft.com/developer/msbuild/2003";
// Written as the ToolsVersion attribute of the root Project element, but only in user files this
// tool creates.
inline constexpr const char* TOOLS_VERSION = "Current";
// Appended to the full project path, so App.vcxproj gets App.vcxproj.user beside it.
inline constexpr const char* USER_FILE_EXTENSION = ".user";
inline constexpr const char* PROJECT_ELEMENT = "Project";
inline constexpr const char* PROPERTY_GROUP_ELEMENT = "PropertyGroup";
// Together with CLToolPath, this name both marks a PropertyGroup as a tool group and is written
// when the hook is enabled.
inline constexpr const char* CL_TOOL_EXE_ELEMENT = "CLToolExe";
inline constexpr const char* CL_TOOL_PATH_ELEMENT = "CLToolPath";
inline constexpr const char* XMLNS_ATTRIBUTE = "xmlns";
inline constexpr const char* TOOLS_VERSION_ATTRIBUTE = "ToolsVersion";
// $(PlatformTarget) is left for MSBuild to expand, so one user file serves every platform; an x64
// build runs quarn-cl_x64.exe.
inline constexpr const char* HOOK_EXECUTABLE = "quarn-cl_$(PlatformTarget).exe";
inline constexpr const char* DEBUG_HOOK_EXECUTABLE = "quarn-cld_$(PlatformTarget).exe";

// Solutions
inline constexpr const char* SLN_EXTENSION = "sln";
// Both extensions are given without a dot, because they are compared against what
// Poco::Path::getExtension returns.
inline constexpr const char* SLNX_EXTENSION = "slnx";
// Matched anywhere in a .sln line; the assignment text is then searched for only after this match.
inline constexpr const char* SLN_PROJECT_START = "Project(";
inline constexpr const char* SLN_PROJECT_ASSIGN = " = ";
inline constexpr const char* SLN_FIELD_SEPARATOR = ",";
// Tested as a substring of the listed path, not as its ending.
inline constexpr const char* CPP_PROJECT_MARKER = ".vcxproj";
inline constexpr const char* SLNX_PATH_ATTRIBUTE = "Path";
// Both separators split listed paths, so Windows-style and slash-style paths resolve alike.
inline constexpr const char* LISTED_PATH_SEPARATORS = "\\/";

// Application
inline constexpr const char* DESCRIPTION =
    "Tool to enable or disable Quarn Build for a Visual Studio Solution";
inline constexpr const char* APP_NAME = "quarn-vs-solution-enabler";
inline constexpr const char* USAGE = "OPTIONS";

// Options: long name, short name, help text
inline constexpr const char* OPT_VERSION = "version";
inline constexpr const char* OPT_INFO = "info";
inline constexpr const char* OPT_HELP = "help";
// The only option that must be given; without it, option processing reports an error unless help
// stopped it first.
inline constexpr const char* OPT_SOLUTION = "solution";
// When set, its value replaces the installed bin directory in the written CLToolPath.
inline constexpr const char* OPT_INSTALL_BIN_PATH = "quarn-install-bin-path";
// This option and the next share GROUP_BUILD_MODE, so at most one may appear on a command line.
inline constexpr const char* OPT_ENABLE = "enable-quarn-build";
inline constexpr const char* OPT_DISABLE = "disable-quarn-build";
inline constexpr const char* OPT_DEBUG_BINARIES = "use-debug-binaries";
inline constexpr const char* HELP_VERSION = "Print version info";
inline constexpr const char* HELP_INFO = "Print information";
inline constexpr const char* HELP_SOLUTION = "Specify the solution file to be processed";
inline constexpr const char* HELP_INSTALL_BIN_PATH = "Specify the Quarn installation binaries path";
inline constexpr const char* HELP_ENABLE = "Enable Quarn Build mode for solution";
inline constexpr const char* HELP_DISABLE = "Disable Quarn Build mode for solution";
inline constexpr const char* HELP_DEBUG_BINARIES = "Use Quarn's debug binaries";
inline constexpr const char* ARG_FILE = "file";
inline constexpr const char* ARG_PATH = "path";
inline constexpr const char* VERSION_PREFIX = "Version: ";
inline constexpr const char* GROUP_HELP = "help";
inline constexpr const char* GROUP_BUILD_MODE = "build-mode";

// Log lines of SolutionEnabler
inline constexpr const char* LOG_INSTALL_PATH = "Quarn installation path : '%s'";
inline constexpr const char* LOG_DEBUG_BINARIES = "Quarn build with DEBUG binaries will be configured";
// Receives ENABLED_WORD or DISABLED_WORD, depending on the build mode.
inline constexpr const char* LOG_BUILD_MODE = "Quarn build will be : '%s'";
inline constexpr const char* ENABLED_WORD = "ENABLED";
inline constexpr const char* DISABLED_WORD = "DISABLED";
inline constexpr const char* LOG_SOLUTION_MISSING = "Solution file '%s' does not exist.";
inline constexpr const char* LOG_SOLUTION_NOT_FILE = "Solution file '%s' is not a file.";
inline constexpr const char* LOG_NOT_SOLUTION =
    "File '%s' does not appear to be a solution (.sln/.slnx) file.";
inline constexpr const char* LOG_SOLUTION_UNREADABLE = "Solution file '%s' could not be read.";
inline constexpr const char* LOG_PROCESSING_SOLUTION = "Processing Solution file '%s.";
inline constexpr const char* LOG_SOLUTION_PROJECT_FOUND = "Solution project found '%s'";
inline constexpr const char* LOG_SOLUTION_PROJECT_TOO_SHORT =
    "Solution project '%s' has fewer than two fields, skipped.";
inline constexpr const char* LOG_SOLUTION_PROJECT = "Solution project name='%s', fileNamePath='%s'";
inline constexpr const char* LOG_PROCESSING_PROJECT = "Processing Solution project file '%s'";
inline constexpr const char* LOG_FOUND_PROJECT_NODE = "Found <Project> ...";
inline constexpr const char* LOG_PROJECT_NODE_ATTRIBUTE = "Project Node Attribute %s='%s'";
inline constexpr const char* LOG_PROCESSING_XML_PROJECT = "Processing Solution project file '%s' ...";
inline constexpr const char* LOG_SOLUTION_PARSE_FAILED = "Failed to parse solution file '%s' with error '%s'";
inline constexpr const char* LOG_PROJECT_MISSING = "Project file '%s' does not exist.";
inline constexpr const char* LOG_UPDATING_USER_FILE = "Updating Project User file '%s'.";
inline constexpr const char* LOG_CREATING_USER_FILE = "Creating Project User file '%s'.";
inline constexpr const char* LOG_INSERTING_GROUP = "Inserting new 'PropertyGroup' node";
inline constexpr const char* LOG_NODE = "Node : name='%s', value='%s'";
inline constexpr const char* LOG_UPDATING_GROUP = "Updating the 'PropertyGroup' node.";
inline constexpr const char* LOG_REMOVING_GROUP = "Removing PropertyGroup Node : name='%s', value='%s'";
inline constexpr const char* LOG_WRITE_FAILED = "Failed to write Project User file '%s'";

// Log lines of the application
inline constexpr const char* LOG_CURRENT_PATH = Utils::ProgramTexts::kCurrentWorkingPath;
inline constexpr const char* LOG_COMMAND_PATH = Utils::ProgramTexts::kProcessCommandPath;
// Receives the elapsed seconds as a double, so 2.5 is printed as 2.500.
inline constexpr const char* LOG_FINISHED = "Finished. Took %0.3f secs";
inline constexpr const char* LOG_POCO_ERROR = Utils::Texts::APP_EXITED_WITH_ERROR_CODE;
inline constexpr const char* LOG_STD_ERROR = Utils::Texts::APP_EXITED_WITH_ERROR;
inline constexpr const char* LOG_UNKNOWN_ERROR = Utils::Texts::APP_EXITED_WITH_UNKNOWN_ERROR;
} // namespace Quarn::Tools::Texts
