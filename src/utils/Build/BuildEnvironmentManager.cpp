/*
 * Detects the installed Visual Studio toolsets and loads their compiler environments. Detection
 * runs vswhere.exe and parses its "key: value" text into one record per instance, keyed by
 * version. It then scans each installation for VC tools versions and the Windows Kits folders for
 * SDK versions, and gives every record each combination of those with x86 and x64. A combination's
 * variables are loaded on demand: findBuildEnvironment picks a record, then loadVCVars runs
 * get-vcvarsall.bat with the toolset's vcvarsall.bat and parses the NAME=value output into that
 * record. The recursive mutex is held across detection and every load, so getBuildEnvironment and
 * preLoadVCVars can call loadVCVars while already holding it.
 */
#include "utils/Build/BuildEnvironmentManager.h"

#include "platform/Process.h"
#include "utils/Build/BuildEnvironmentTexts.h"
#include "utils/Build/BuildJobConstants.h"
#include "utils/File.h"
#include "utils/LockedField.h"
#include "utils/Logging.h"
#include "utils/OsVersion.h"
#include "utils/PeerText.h"
#include "utils/StringUtils.h"
#include "utils/Version.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>
#include <Poco/Format.h>
#include <Poco/NumberFormatter.h>
#include <Poco/Path.h>
#include <Poco/RegularExpression.h>
#include <Poco/Stopwatch.h>

#include <vector>

namespace Quarn::Utils::Build
{
namespace
{
double seconds(const Poco::Stopwatch& stopwatch)
{
    return static_cast<double>(stopwatch.elapsed()) / 1000000.0;
}

// A path below a directory, one component at a time.
Poco::Path below(const std::string& directory, std::initializer_list<const char*> components)
{
    // forDirectory reads the whole text as a folder, so each pushed component lands below it
    // instead of replacing a trailing file name.
    Poco::Path path = Poco::Path::forDirectory(directory);
    for (const char* component : components)
        path.pushDirectory(component);
    return path;
}

Poco::Path fileBelow(const std::string& directory, std::initializer_list<const char*> folders,
                     const char* file)
{
    Poco::Path path = below(directory, folders);
    path.setFileName(file);
    return path;
}

// A Poco error while checking, such as an unreadable or malformed path, counts as absent, so a
// scan goes on past it.
bool fileExists(const Poco::Path& path)
{
    try
    {
        return Poco::File(path).exists();
    }
    catch (const Poco::Exception&)
    {
        return false;
    }
}

// The flags drop empty pieces and trim each one, so a CRLF pair leaves no blank entry between two
// lines.
std::vector<std::string> nonEmptyLines(const std::string& text)
{
    std::vector<std::string> lines;
    splitString(text, "\r\n", SPLIT_IGNORE_EMPTY | SPLIT_TRIM, lines);
    return lines;
}

// The names of the entries of a directory that match the pattern.
std::vector<std::string> matchingEntries(const Poco::Path& directory, const char* pattern)
{
    // Only the entry names, not full paths, are matched and returned; the DirectoryIterator needs
    // an existing folder, so both callers check it with fileExists first.
    Poco::RegularExpression expression(pattern);
    std::vector<std::string> names;
    for (Poco::DirectoryIterator entry(directory), end; entry != end; ++entry)
        if (expression.match(entry.name()))
            names.push_back(entry.name());
    return names;
}

// Gives the comma-separated text of the dimensions log line; an empty set gives empty text.
std::string joined(const std::set<std::string>& items)
{
    std::string text;
    return join(items, ", ", text);
}
} // namespace

// scriptPath_ is fixed here whether or not the script exists; checkGetVcvarsallBat tests it before
// each load.
BuildEnvironmentManager::BuildEnvironmentManager(const std::string& directory)
    : directory_(directory),
      scriptPath_(Poco::Path(Poco::Path::forDirectory(directory), Texts::GET_VCVARSALL_BAT).toString())
{
    findInstalledBuildEnvironments();
    determineDimensions();
}

// Only the manager's references are dropped; records still held by callers stay alive.
BuildEnvironmentManager::~BuildEnvironmentManager()
{
    RankedRecursiveMutex::ScopedLock guard(mutex_);
    environments_.clear();
}

// Neither step clears environments_: a version vswhere no longer reports keeps its old record, and
// dimensions are only ever added to the sets.
void BuildEnvironmentManager::initialize()
{
    findInstalledBuildEnvironments();
    determineDimensions();
}

bool BuildEnvironmentManager::runVswhere(std::string& output)
{
    // The locator runs from its fixed place under the 32-bit Program Files folder, with text
    // output, so each property prints as one "key: value" line.
    Poco::Path vswhere = fileBelow(getProgramFilesX86Path(),
                                   {Texts::VSWHERE_FOLDER, Texts::VSWHERE_SUBFOLDER}, Texts::VSWHERE_EXE);
    std::vector<std::string> arguments(std::begin(Texts::VSWHERE_ARGUMENTS),
                                       std::end(Texts::VSWHERE_ARGUMENTS));
    Platform::ProcessResult result = Platform::runProcess(vswhere.toString(), arguments);
    // The whole accumulated output, including any text the caller passed in, is logged; a non-zero
    // exit still appends the text but reports failure.
    output += result.output;
    QUARN_LOG_TRACE(Texts::LOG_VSWHERE_OUTPUT, result.exitCode, output);
    return result.exitCode == 0;
}

// The name comes from getChannelIdFromVersion, so "17.0" gets the VS17 channel and a version such
// as "15.0" gets an empty name.
void BuildEnvironmentManager::storeEnvironment(const std::string& version,
                                               const std::map<std::string, std::string>& properties)
{
    // A record of the same version is released; holders keep their copy.
    environments_[version] =
        std::make_shared<BuildEnvironment>(getChannelIdFromVersion(version), version, properties);
}

void BuildEnvironmentManager::findInstalledBuildEnvironments()
{
    RankedRecursiveMutex::ScopedLock guard(mutex_);
    QUARN_LOG_INFO(Texts::LOG_DETECTION_STARTS);
    Poco::Stopwatch stopwatch;
    stopwatch.start();

    std::string output;
    // When vswhere fails, the existing records stay as they were and the time log is skipped.
    if (!runVswhere(output))
        return;

    std::map<std::string, std::string> properties;
    std::string currentVersion;
    // Each instance's block starts with an instanceId line. Meeting one after other properties
    // stores the previous block under the version from its installedChannelId (for example,
    // "VisualStudio.17.Release" gives "17.0") and starts a new block with that instanceId.
    for (const std::string& line : nonEmptyLines(output))
    {
        QUARN_LOG_TRACE(Texts::LOG_VSWHERE_LINE, line);
        std::string key;
        std::string value;
        // The cut is at the first ": ", so a value such as an installation path keeps its drive
        // colon, which has no space after it.
        splitFirst(line, ": ", key, value);
        if (key == Texts::PROPERTY_INSTALLED_CHANNEL_ID)
            currentVersion = getVersionFromChannelId(value);
        else if (key == Texts::PROPERTY_INSTANCE_ID && !properties.empty())
        {
            storeEnvironment(currentVersion, properties);
            properties.clear();
            currentVersion.clear();
        }
        // Every line is kept as a property, including the channel and instanceId lines, so records
        // can look both up later.
        properties[key] = value;
    }
    if (!properties.empty())
    {
        // Only the last block gets this fallback: its instanceId value is converted instead, which
        // yields a version only when that value has the VisualStudio.<n> form.
        if (currentVersion.empty())
            currentVersion = getVersionFromChannelId(properties[Texts::PROPERTY_INSTANCE_ID]);
        storeEnvironment(currentVersion, properties);
    }
    QUARN_LOG_INFO(Texts::LOG_DETECTION_TOOK, seconds(stopwatch));
}

std::string BuildEnvironmentManager::getChannelIdFromVersion(const std::string& version)
{
    // Only the first two characters decide: "17.0" and "17.5" both give the VS17 channel, "14.0"
    // keeps the whole version ("VisualStudio.14.0"), and any other major or a shorter text gives
    // empty text.
    std::string major = version.substr(0, 2);
    if (major == "14")
        return std::string(Texts::CHANNEL_PREFIX) + "." + version;
    if (major == "16")
        return Texts::CHANNEL_VS16;
    if (major == "17")
        return Texts::CHANNEL_VS17;
    if (major == "18")
        return Texts::CHANNEL_VS18;
    return "";
}

std::string BuildEnvironmentManager::getVersionFromChannelId(const std::string& channelId)
{
    // "VisualStudio.16.Release" gives "16.0"; text without the VisualStudio prefix or without a
    // second part gives empty text.
    std::vector<std::string> parts;
    splitString(channelId, ".", SPLIT_IGNORE_EMPTY | SPLIT_TRIM, parts);
    if (parts.size() >= 2 && parts[0] == Texts::CHANNEL_PREFIX)
        return parts[1] + ".0";
    return "";
}

std::set<std::string> BuildEnvironmentManager::getVCToolsVersions(const BuildEnvironmentPtr& environment)
{
    std::set<std::string> versions;
    std::string name = environment->getName();
    std::string installationPath = environment->getVswhereProperty(Texts::PROPERTY_INSTALLATION_PATH);
    // A cl.exe counts only when it exists and its file version can be read; that version string
    // becomes a VC tools version.
    auto addFileVersion = [&versions](const Poco::Path& clExe)
    {
        std::string version;
        if (fileExists(clExe) && getFileVersion(clExe.toString(), version))
            versions.insert(version);
    };

    // A VS14 record offers only the cl.exe in its own VC\bin folder.
    if (name == Texts::CHANNEL_VS14)
    {
        addFileVersion(fileBelow(installationPath, {"VC", "bin"}, BuildJobText::CL_EXE));
        return versions;
    }
    // Newer records also offer a Visual Studio 14.0 compiler installed under the 32-bit Program
    // Files folder, so a VS16, VS17 or VS18 record can serve a 14.0 tools version.
    if (name == Texts::CHANNEL_VS16 || name == Texts::CHANNEL_VS17 || name == Texts::CHANNEL_VS18)
        addFileVersion(
            fileBelow(getProgramFilesX86Path(), {Texts::VS14_FOLDER, "VC", "bin"}, BuildJobText::CL_EXE));

    Poco::Path toolsFolder = below(installationPath, {"VC", "Tools", "MSVC"});
    // Without VC\Tools\MSVC, the record keeps whatever the 14.0 check found, possibly nothing;
    // with nothing, determineDimensions gives it no combinations.
    if (!fileExists(toolsFolder))
    {
        QUARN_LOG_ERROR(Texts::LOG_NO_VCTOOLS_PATH, toolsFolder.toString(), name);
        return versions;
    }
    // Only folder names of three dot-separated numbers, such as "14.38.33130", are taken.
    for (const std::string& entry : matchingEntries(toolsFolder, Texts::VC_TOOLS_VERSION_PATTERN))
        versions.insert(entry);
    return versions;
}

std::set<std::string> BuildEnvironmentManager::getWindowsSDKVersions()
{
    std::set<std::string> versions;
    // The Windows Kits subfolder is named by the running OS's major version, so major 10 scans
    // Windows Kits\10.
    std::string major = Poco::NumberFormatter::format(getOsVersion().major);
    // Both spellings of the include folder are tried; where they name the same folder, the set
    // keeps each version once.
    for (const char* includeFolder : Texts::SDK_INCLUDE_FOLDERS)
    {
        Poco::Path folder =
            below(getProgramFilesX86Path(), {Texts::WINDOWS_KITS_FOLDER, major.c_str(), includeFolder});
        if (!fileExists(folder))
        {
            QUARN_LOG_ERROR(Texts::LOG_NO_SDK_INCLUDE_PATH, folder.toString());
            continue;
        }
        // A version folder counts only when it holds an um subfolder, so a "10.0.22621.0" folder
        // without one is skipped.
        for (const std::string& entry : matchingEntries(folder, Texts::SDK_VERSION_PATTERN))
            if (fileExists(below(folder.toString(), {entry.c_str(), Texts::SDK_UM_FOLDER})))
                versions.insert(entry);
    }
    return versions;
}

void BuildEnvironmentManager::determineDimensions()
{
    // The SDK scan reads no record, so it runs before the mutex is taken.
    std::set<std::string> sdkVersions = getWindowsSDKVersions();
    RankedRecursiveMutex::ScopedLock guard(mutex_);
    // Each record gets the full cross product: two tools versions and three SDK versions give
    // 2×2×3 = 12 combinations. A record without tools versions gets none, so findBuildEnvironment
    // passes over it.
    for (const auto& [version, environment] : environments_)
        for (const std::string& toolsVersion : getVCToolsVersions(environment))
            for (const char* architecture : {Texts::ARCH_X86, Texts::ARCH_X64})
                for (const std::string& sdkVersion : sdkVersions)
                    environment->addDimensions(architecture, toolsVersion, sdkVersion);
    for (const auto& [version, environment] : environments_)
        QUARN_LOG_INFO(
            Texts::LOG_DIMENSIONS, environment->getName(), joined(environment->getTargetArchitectures()),
            joined(environment->getVCToolsVersions()), joined(environment->getWindowsSDKVersions()));
}

bool BuildEnvironmentManager::checkGetVcvarsallBat()
{
    if (fileExists(Poco::Path(scriptPath_)))
        return true;
    QUARN_LOG_ERROR(Texts::LOG_NO_SCRIPT, scriptPath_);
    return false;
}

bool BuildEnvironmentManager::runVcvarsall(const std::string& name, const std::string& installationPath,
                                           const std::string& architecture, const std::string& vcToolsVersion,
                                           const std::string& windowsSDKVersion, std::string& output)
{
    QUARN_LOG_TRACE(Texts::LOG_GETTING_VCVARS, escapedForLog(name), escapedForLog(architecture),
                    escapedForLog(vcToolsVersion), escapedForLog(windowsSDKVersion));
    if (!checkGetVcvarsallBat())
        return false;

    std::vector<std::string> arguments;
    // The older layout keeps vcvarsall.bat directly in VC; newer installations keep it in
    // VC\Auxiliary\Build.
    Poco::Path legacy = fileBelow(installationPath, {"VC"}, Texts::VCVARSALL_BAT);
    Poco::Path current = fileBelow(installationPath, {"VC", "Auxiliary", "Build"}, Texts::VCVARSALL_BAT);
    // The older layout is preferred. Its script gets only the architecture, plus the SDK version
    // when the tools version parses as major 14, minor 0 and revision 24247 or later.
    if (fileExists(legacy))
    {
        arguments = {legacy.toString(), architecture};
        Version tools(vcToolsVersion);
        if (tools.major == 14 && tools.minor == 0 && tools.revision >= 24247)
            arguments.push_back(windowsSDKVersion);
    }
    else if (fileExists(current))
    {
        // rfind at position 0 tests a prefix: "14.0.25431.1" is passed as -vcvars_ver=14.0, while
        // "14.38.33130" is passed whole as -vcvars_ver=14.38.33130.
        std::string toolset =
            vcToolsVersion.rfind(Texts::VCVARS_VER_14_0, 0) == 0 ? Texts::VCVARS_VER_14_0 : vcToolsVersion;
        arguments = {current.toString(), architecture, windowsSDKVersion,
                     Poco::format(Texts::VCVARS_VER_FORMAT, toolset)};
    }
    else
    {
        QUARN_LOG_ERROR(Texts::LOG_NO_VCVARSALL, name);
        return false;
    }

    QUARN_LOG_DEBUG(Texts::LOG_LAUNCHING_VCVARSALL, scriptPath_,
                    escapedForLog(join(arguments, " "), kLoggedPathBytes));
    // get-vcvarsall.bat is what runs; the chosen vcvarsall.bat path is its first argument,
    // followed by that script's own arguments.
    Platform::ProcessResult result = Platform::runProcess(scriptPath_, arguments);
    output += result.output;
    int exitCode = result.exitCode;
    // vcvarsall.bat can report an error and still exit with 0. Output that starts with its error
    // marker is turned into exit code 1, so the load counts as failed.
    if (exitCode == 0 && output.rfind(Texts::VCVARSALL_ERROR_MARKER, 0) == 0)
        exitCode = 1;
    if (exitCode != 0)
        QUARN_LOG_DEBUG(Texts::LOG_VCVARSALL_ERROR, exitCode, output);
    QUARN_LOG_TRACE(Texts::LOG_VCVARSALL_OUTPUT, exitCode, output);
    return exitCode == 0;
}

void BuildEnvironmentManager::parseVCVarsOutput(const std::string& output, VCVarsMap& variables)
{
    for (const std::string& line : nonEmptyLines(output))
    {
        std::string name;
        std::string value;
        // Lines without '=' are skipped. The first '=' splits the line, so "PATH=a;b=c" stores
        // "a;b=c" under PATH. Entries already in the map are overwritten but never removed.
        if (line.find('=') == std::string::npos || !splitFirst(line, "=", name, value))
            continue;
        variables[name] = value;
    }
}

void BuildEnvironmentManager::loadVCVars(const std::string& architecture, const std::string& vcToolsVersion,
                                         const std::string& windowsSDKVersion,
                                         const BuildEnvironmentPtr& environment)
{
    // The first check runs without the manager's mutex and relies on the record's own lock, so an
    // already loaded combination never waits behind a running script.
    if (environment->hasVCVars(architecture, vcToolsVersion, windowsSDKVersion))
        return;
    // The stopwatch starts before the lock, so the logged time includes any wait for another load.
    Poco::Stopwatch stopwatch;
    stopwatch.start();
    RankedRecursiveMutex::ScopedLock guard(mutex_);
    // Another thread may have loaded it while this one waited.
    if (environment->hasVCVars(architecture, vcToolsVersion, windowsSDKVersion))
        return;
    // A record without an installation path cannot be loaded: the lookup throws.
    std::string installationPath = environment->getVswhereProperties().at(Texts::PROPERTY_INSTALLATION_PATH);
    std::string name = environment->getName();
    std::string output;
    // On failure nothing is stored, so the next request for this combination runs the script
    // again.
    if (runVcvarsall(name, installationPath, architecture, vcToolsVersion, windowsSDKVersion, output))
    {
        VCVarsMap variables;
        parseVCVarsOutput(output, variables);
        environment->addVCVars(architecture, vcToolsVersion, windowsSDKVersion, variables);
        QUARN_LOG_INFO(Texts::LOG_VCVARS_LOADED, escapedForLog(name), escapedForLog(architecture),
                       escapedForLog(vcToolsVersion), escapedForLog(windowsSDKVersion), seconds(stopwatch));
    }
    else
        QUARN_LOG_ERROR(Texts::LOG_VCVARS_LOAD_FAILED, escapedForLog(name), escapedForLog(architecture),
                        escapedForLog(vcToolsVersion), escapedForLog(windowsSDKVersion), seconds(stopwatch));
}

// For example, take records "14.0", "16.0" and "17.0" and a request for "16.0". "17.0" is passed
// over; "16.0" decides if it has the tools version; otherwise "14.0" is tried. A request for
// "15.0" meets no record and gets none.
BuildEnvironmentPtr findBuildEnvironment(const BuildEnvironmentMap& environments, const std::string&,
                                         const std::string& version, const std::string& architecture,
                                         const std::string& vcToolsVersion,
                                         const std::string& windowsSDKVersion)
{
    bool versionMet = false;
    for (auto entry = environments.rbegin(); entry != environments.rend(); ++entry)
    {
        const BuildEnvironmentPtr& environment = entry->second;
        if (environment->getVersion() == version)
            versionMet = true;
        if (!versionMet || !environment->hasVCToolsVersion(vcToolsVersion))
            continue;
        if (environment->hasTargetArchitecture(architecture) &&
            environment->hasWindowsSDKVersion(windowsSDKVersion))
            return environment;
        return nullptr;
    }
    return nullptr;
}

BuildEnvironmentPtr BuildEnvironmentManager::getBuildEnvironment(const std::string& visualStudioName,
                                                                 const std::string& version,
                                                                 const std::string& architecture,
                                                                 const std::string& vcToolsVersion,
                                                                 const std::string& windowsSDKVersion)
{
    // The mutex is held through the load, so loadVCVars takes it again recursively and no
    // detection run can replace the record between the search and the load.
    RankedRecursiveMutex::ScopedLock guard(mutex_);
    BuildEnvironmentPtr environment = findBuildEnvironment(environments_, visualStudioName, version,
                                                           architecture, vcToolsVersion, windowsSDKVersion);
    // The record is returned even when its variables failed to load; getVCVars then reports the
    // combination as missing.
    if (environment)
        loadVCVars(architecture, vcToolsVersion, windowsSDKVersion, environment);
    return environment;
}

BuildEnvironmentPtr BuildEnvironmentManager::getBuildEnvironment(const Toolset& toolset)
{
    return getBuildEnvironment(toolset.visualStudioName, toolset.visualStudioVersion,
                               toolset.targetArchitecture, toolset.vcToolsVersion, toolset.windowsSDKVersion);
}

void BuildEnvironmentManager::preLoadVCVars(bool latestOnly)
{
    // The mutex is held for the whole preload, so one script runs after another and
    // getBuildEnvironment waits until all have finished.
    RankedRecursiveMutex::ScopedLock guard(mutex_);
    for (const auto& [version, environment] : environments_)
    {
        std::set<std::string> toolsVersions = environment->getVCToolsVersions();
        std::set<std::string> sdkVersions = environment->getWindowsSDKVersions();
        for (const std::string& architecture : environment->getTargetArchitectures())
        {
            // The sets are ordered byte-wise, so the reverse walk starts at the greatest tools and
            // SDK versions. With latestOnly, both loops stop after that first combination of each
            // architecture. A failed load does not stop the walk.
            for (auto tools = toolsVersions.rbegin(); tools != toolsVersions.rend(); ++tools)
            {
                for (auto sdk = sdkVersions.rbegin(); sdk != sdkVersions.rend(); ++sdk)
                {
                    loadVCVars(architecture, *tools, *sdk, environment);
                    if (latestOnly)
                        break;
                }
                if (latestOnly)
                    break;
            }
        }
    }
}

BuildEnvironmentPtr BuildEnvironmentManager::addVCVars(const std::string&, const std::string& version,
                                                       const std::string& architecture,
                                                       const std::string& vcToolsVersion,
                                                       const std::string& windowsSDKVersion,
                                                       const VCVarsMap& variables)
{
    RankedRecursiveMutex::ScopedLock guard(mutex_);
    // Only an exact version key matches, without findBuildEnvironment's fallback to older records;
    // the name is not used.
    auto found = environments_.find(version);
    if (found == environments_.end())
        return nullptr;
    found->second->addVCVars(architecture, vcToolsVersion, windowsSDKVersion, variables);
    return found->second;
}

BuildEnvironmentPtr BuildEnvironmentManager::addVCVars(const Toolset& toolset, const VCVarsMap& variables)
{
    return addVCVars(toolset.visualStudioName, toolset.visualStudioVersion, toolset.targetArchitecture,
                     toolset.vcToolsVersion, toolset.windowsSDKVersion, variables);
}

BuildEnvironmentMap BuildEnvironmentManager::getBuildEnvironments()
{
    // The caller gets its own map, whose records stay shared with the manager.
    return readLocked(mutex_, environments_);
}
} // namespace Quarn::Utils::Build
