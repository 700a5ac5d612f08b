#pragma once

// The fixed texts of quarn-vs-solution-enabler: what it writes into user files,
// its option names and its log lines.

namespace Quarn::Tools::Texts
{
// Project user files
inline constexpr const char* msbuildNamespace = "http://schemas.microsoft.com/developer/msbuild/2003";
inline constexpr const char* toolsVersion = "Current";
inline constexpr const char* userFileExtension = ".user";
inline constexpr const char* projectElement = "Project";
inline constexpr const char* propertyGroupElement = "PropertyGroup";
inline constexpr const char* clToolExeElement = "CLToolExe";
inline constexpr const char* clToolPathElement = "CLToolPath";
inline constexpr const char* xmlnsAttribute = "xmlns";
inline constexpr const char* toolsVersionAttribute = "ToolsVersion";
inline constexpr const char* hookExecutable = "quarn-cl_$(PlatformTarget).exe";
inline constexpr const char* debugHookExecutable = "quarn-cld_$(PlatformTarget).exe";

// Solutions
inline constexpr const char* slnExtension = "sln";
inline constexpr const char* slnxExtension = "slnx";
inline constexpr const char* slnProjectStart = "Project(";
inline constexpr const char* slnProjectAssign = " = ";
inline constexpr const char* slnFieldSeparator = ",";
inline constexpr const char* cppProjectMarker = ".vcxproj";
inline constexpr const char* slnxPathAttribute = "Path";
inline constexpr const char* listedPathSeparators = "\\/";

// Application
inline constexpr const char* description =
    "Tool to enable or disable Quarn Build for a Visual Studio Solution";
inline constexpr const char* appName = "quarn-vs-solution-enabler";
inline constexpr const char* productName = "Quarn";
inline constexpr const char* logFileName = "%s.%u.log";
inline constexpr const char* logLevelVariable = "QUARN_LOG_LEVEL";
inline constexpr const char* loggingEnabledKey = "logging.enabled";
inline constexpr const char* loggingLevelKey = "logging.level";
inline constexpr const char* defaultLogLevel = "information";
inline constexpr const char* usage = "OPTIONS";

// Options: long name, short name, help text
inline constexpr const char* optVersion = "version";
inline constexpr const char* optInfo = "info";
inline constexpr const char* optHelp = "help";
inline constexpr const char* optSolution = "solution";
inline constexpr const char* optInstallBinPath = "quarn-install-bin-path";
inline constexpr const char* optEnable = "enable-quarn-build";
inline constexpr const char* optDisable = "disable-quarn-build";
inline constexpr const char* optDebugBinaries = "use-debug-binaries";
inline constexpr const char* groupHelp = "help";
inline constexpr const char* groupBuildMode = "build-mode";

// Log lines of SolutionEnabler
inline constexpr const char* logInstallPath = "Quarn installation path : '%s'";
inline constexpr const char* logDebugBinaries = "Quarn build with DEBUG binaries will be configured";
inline constexpr const char* logBuildMode = "Quarn build will be : '%s'";
inline constexpr const char* enabledWord = "ENABLED";
inline constexpr const char* disabledWord = "DISABLED";
inline constexpr const char* logSolutionMissing = "Solution file '%s' does not exist.";
inline constexpr const char* logSolutionNotFile = "Solution file '%s' is not a file.";
inline constexpr const char* logNotSolution = "File '%s' does not appear to be a solution (.sln/.slnx) file.";
inline constexpr const char* logSolutionUnreadable = "Solution file '%s' could not be read.";
inline constexpr const char* logProcessingSolution = "Processing Solution file '%s.";
inline constexpr const char* logSolutionProjectFound = "Solution project found '%s'";
inline constexpr const char* logSolutionProjectTooShort =
    "Solution project line '%s' has fewer than two fields, skipped.";
inline constexpr const char* logSolutionProject = "Solution project name='%s', fileNamePath='%s'";
inline constexpr const char* logProcessingProject = "Processing Solution project file '%s'";
inline constexpr const char* logFoundProjectNode = "Found <Project> ...";
inline constexpr const char* logProjectNodeAttribute = "Project Node Attribute %s='%s'";
inline constexpr const char* logProcessingXmlProject = "Processing Solution project file '%s' ...";
inline constexpr const char* logSolutionParseFailed = "Failed to parse solution file '%s' with error '%s'";
inline constexpr const char* logProjectMissing = "Project file '%s' does not exist.";
inline constexpr const char* logUpdatingUserFile = "Updating Project User file '%s'.";
inline constexpr const char* logCreatingUserFile = "Creating Project User file '%s'.";
inline constexpr const char* logInsertingGroup = "Inserting new 'PropertyGroup' node";
inline constexpr const char* logNode = "Node : name='%s', value='%s'";
inline constexpr const char* logUpdatingGroup = "Updating the 'PropertyGroup' node.";
inline constexpr const char* logRemovingGroup = "Removing PropertyGroup Node : name='%s', value='%s'";
inline constexpr const char* logWriteFailed = "Failed to write Project User file '%s'";

// Log lines of the application
inline constexpr const char* logCurrentPath = "Current Working Path '%s'";
inline constexpr const char* logCommandPath = "Process commandPath '%s'";
inline constexpr const char* logFinished = "Finished. Took %0.3f secs";
inline constexpr const char* logCleaningUp = "Cleaning up ...";
inline constexpr const char* logShuttingDown = "Shutting down ...";
inline constexpr const char* logPocoError = "QuarnApplication exited with error '%s '%d''";
inline constexpr const char* logStdError = "QuarnApplication exited with error '%s'";
inline constexpr const char* logUnknownError = "QuarnApplication exited with unknown error";
} // namespace Quarn::Tools::Texts
