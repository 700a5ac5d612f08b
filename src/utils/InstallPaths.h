#pragma once

#include <Poco/Util/AbstractConfiguration.h>

#include <string>
#include <vector>

namespace Quarn::Utils
{
// Where the system is installed and where its data lives. Defaults come from
// the well-known folders, then from the installation's registry key, then from
// the configuration (applyConfig). Built and configured on the main thread
// during start-up; read-only afterwards.
class InstallPaths
{
public:
    // Component names of the installer's selected-components list.
    static constexpr const char* COMPONENT_AGENT = "agent";
    static constexpr const char* COMPONENT_DOCS = "docs";
    static constexpr const char* COMPONENT_MONITOR = "monitor";
    static constexpr const char* COMPONENT_SCHEDULER = "scheduler";
    static constexpr const char* COMPONENT_VS_IDE = "vs_ide";

    // Registry places of the installation.
    static constexpr const char* INSTALL_KEY =
        "SOFTWARE\\WOW6432Node\\Velmora Systems\\Quarn Build Accelerator";
    static constexpr const char* UNINSTALL_KEY =
        "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Quarn_is1";
    static constexpr const char* SELECTED_COMPONENTS_VALUE = "Inno Setup: Selected Components";

    InstallPaths();

    // Applies data_directory_path (a changed data directory moves the four
    // sub-directories with it), then cache.cache_directory_path and
    // logging.output_directory_path. Getter exceptions pass after their log line.
    void applyConfig(const Poco::Util::AbstractConfiguration& config);

    std::string getInstallPath() const { return InstallPath; }
    std::string getInstallBinPath() const { return InstallBinPath; }
    std::string getInstallDataPath() const { return InstallDataPath; }
    std::string getInstallDataConfigPath() const { return InstallDataConfigPath; }
    std::string getInstallDataLogsPath() const { return InstallDataLogsPath; }
    std::string getInstallDataWorkTempPath() const { return InstallDataWorkTempPath; }
    std::string getInstallDataCachePath() const { return InstallDataCachePath; }

    // Records the directory the program loaded its configuration from.
    void setInstallDataConfigPath(const std::string& path) { InstallDataConfigPath = path; }

    // True when the installer's list holds exactly this name (case matters).
    bool isComponentSelected(const std::string& name) const;

private:
    void deriveDataSubdirectories();
    void readInstallKey();
    void readSelectedComponents();

    std::string InstallPath;
    std::string InstallBinPath;
    std::string InstallDataPath;
    std::string InstallDataConfigPath;
    std::string InstallDataLogsPath;
    std::string InstallDataWorkTempPath;
    std::string InstallDataCachePath;
    std::vector<std::string> selectedComponents;
};
} // namespace Quarn::Utils
