/*
 * Builds the installation's directory paths in layers: defaults under the folders that
 * getProgramFilesX86Path and getCommonAppDataPath return, then values from the installation's
 * registry key, then configuration overrides through applyConfig. The four data sub-directories
 * are derived from the data directory at construction and again when the configuration moves it.
 * The installer's selected components are read once, as a comma-separated list.
 */
#include "utils/InstallPaths.h"

#include "platform/Registry.h"
#include "utils/Config.h"
#include "utils/File.h"
#include "utils/FoundationTexts.h"
#include "utils/StringUtils.h"

#include <Poco/Exception.h>
#include <Poco/Path.h>

#include <algorithm>

namespace Quarn::Utils
{
namespace
{
const char* const productDirectory = "Quarn";

// `base` as a directory with one more directory appended, in directory form.
std::string appendDirectory(const std::string& base, const std::string& name)
{
    Poco::Path path(base);
    // makeDirectory turns the last part of base into a directory, so "C:\Prog" and "C:\Prog\" both
    // give "C:\Prog\Quarn\" for the name Quarn.
    path.makeDirectory();
    path.pushDirectory(name);
    return path.toString();
}
} // namespace

InstallPaths::InstallPaths()
{
    // Order matters: InstallBinPath is built from InstallPath, and readInstallKey runs after
    // deriveDataSubdirectories so that registry values replace the derived defaults.
    InstallPath = appendDirectory(getProgramFilesX86Path(), productDirectory);
    InstallBinPath = appendDirectory(InstallPath, "bin");
    InstallDataPath = appendDirectory(getCommonAppDataPath(), productDirectory);
    deriveDataSubdirectories();
    readInstallKey();
    readSelectedComponents();
}

void InstallPaths::deriveDataSubdirectories()
{
    InstallDataConfigPath = appendDirectory(InstallDataPath, "config");
    InstallDataLogsPath = appendDirectory(InstallDataPath, "logs");
    InstallDataWorkTempPath = appendDirectory(InstallDataPath, "work-temp");
    InstallDataCachePath = appendDirectory(InstallDataPath, "cache");
}

void InstallPaths::readInstallKey()
{
    Platform::RegistryKey key(INSTALL_KEY);
    if (!key.exists())
        return;
    // The first missing value ends the reading: the values before it come from
    // the registry, the values from it on keep their defaults.
    try
    {
        InstallPath = key.getString("InstallPath");
        InstallBinPath = key.getString("InstallBinPath");
        InstallDataPath = key.getString("InstallDataPath");
        InstallDataConfigPath = key.getString("InstallDataConfigPath");
        InstallDataLogsPath = key.getString("InstallDataLogsPath");
        InstallDataWorkTempPath = key.getString("InstallDataWorkTempPath");
        InstallDataCachePath = key.getString("InstallDataCachePath");
    }
    catch (const Poco::NotFoundException&)
    {
    }
}

void InstallPaths::readSelectedComponents()
{
    Platform::RegistryKey key(UNINSTALL_KEY);
    if (!key.exists())
        return;
    try
    {
        // Empty items are skipped and each item is trimmed, so "agent, ,docs" gives agent and
        // docs; a missing value leaves the list empty.
        splitString(key.getString(SELECTED_COMPONENTS_VALUE), ",", SPLIT_IGNORE_EMPTY | SPLIT_TRIM,
                    selectedComponents);
    }
    catch (const Poco::NotFoundException&)
    {
    }
}

void InstallPaths::applyConfig(const Poco::Util::AbstractConfiguration& config)
{
    // The current data directory is the default, so a missing key leaves it and its
    // sub-directories as they are.
    std::string dataPath = getConfigString(config, Texts::KEY_DATA_DIRECTORY_PATH, InstallDataPath);
    if (dataPath != InstallDataPath)
    {
        InstallDataPath = dataPath;
        // Re-deriving replaces all four sub-directories, the config path read from the registry
        // included; cache and logs may still be overridden below.
        deriveDataSubdirectories();
    }
    InstallDataCachePath = getConfigString(config, Texts::KEY_CACHE_DIRECTORY_PATH, InstallDataCachePath);
    InstallDataLogsPath =
        getConfigString(config, Texts::KEY_LOGGING_OUTPUT_DIRECTORY_PATH, InstallDataLogsPath);
}

bool InstallPaths::isComponentSelected(const std::string& name) const
{
    return std::find(selectedComponents.begin(), selectedComponents.end(), name) != selectedComponents.end();
}
} // namespace Quarn::Utils
