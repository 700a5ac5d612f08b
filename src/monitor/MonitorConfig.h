#pragma once

// The monitor's layered configuration: quarn-common.xml, the agent's two files
// (when the agent is installed on this machine), quarn-monitor.xml and the
// monitor's writeable dynamic file, all from one configuration directory. Also
// the command-line updates of those files.

#include "utils/InstallPaths.h"
#include "utils/ProgramConfig.h"

#include <Poco/AutoPtr.h>
#include <Poco/Util/Application.h>
#include <Poco/Util/LayeredConfiguration.h>
#include <Poco/Util/XMLConfiguration.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Quarn::Monitor
{
// The values of the options set-common-config, set-agent-config and
// set-monitor-config; empty when not given.
struct ConfigUpdateTexts
{
    std::string commonConfigUpdates;
    std::string agentConfigUpdates;
    std::string monitorConfigUpdates;

    bool empty() const
    {
        return commonConfigUpdates.empty() && agentConfigUpdates.empty() && monitorConfigUpdates.empty();
    }
};

// What applying update texts came to.
enum class ConfigUpdateResult
{
    Unchanged, // nothing was asked or nothing could be applied: no file written
    Written,   // every file asked for that could be changed was saved
    SaveFailed // a file could not be saved (logged); it stays as it was
};

class MonitorConfig
{
public:
    using XMLConfigurationPtr = Poco::AutoPtr<Poco::Util::XMLConfiguration>;

    // Creates the configuration holder, initialised with the program name only.
    // `installPaths` tells which components are installed and takes the
    // configuration's overrides; it must outlive this object.
    MonitorConfig(const std::string& appName, Utils::InstallPaths& installPaths);
    ~MonitorConfig();
    MonitorConfig(const MonitorConfig&) = delete;
    MonitorConfig& operator=(const MonitorConfig&) = delete;

    // Drops the layers of an earlier load, then loads as every program does
    // (Utils::ProgramConfig::load): from the executable's directory, else from
    // the installation's configuration directory, where the missing default
    // files (the agent's too, when it is installed) are first written when it
    // is this account's own. The agent's files are read when the agent is
    // installed on this machine, between quarn-common.xml and the monitor's
    // own file: its dynamic file only from a directory that holds one of the
    // other files, when it is there and can be read; it is not waited for
    // (see agentUuidPending). Throws Poco::FileAccessDeniedException when a
    // file it would read is not trusted (Utils::requireTrustedConfigFile), and
    // Poco::FileNotFoundException when quarn-common.xml or the monitor's file
    // is missing from the configuration directory.
    void loadConfiguration(const std::string& executableDirectory);
    // agent.uuid of the layered configuration (empty when absent), logged.
    std::string readAgentUuid();
    // True when the agent is installed here and its uuid is not known yet:
    // the agent's dynamic file (getAgentDynamicConfigPath) is still to be
    // waited for.
    bool agentUuidPending() const;
    // The uuid found in the agent's dynamic file after the load, logged.
    void setAgentUuid(const std::string& uuid);

    // Applies the update texts to the files they name; SaveFailed when any of
    // them could not be saved, Unchanged (and nothing logged) when no text was
    // given.
    ConfigUpdateResult updateConfigFiles(const ConfigUpdateTexts& texts);
    // Applies "key=value;..." to one file through its layer.
    ConfigUpdateResult updateConfigFile(const std::string& text, const std::string& path,
                                        Poco::Util::XMLConfiguration* layer);
    // Takes the cluster secret's items out of the update text and returns them
    // as an update text of their own (empty when there are none; the text is
    // then left as it is).
    static std::string takeSecretUpdates(std::string& updates);
    // The items of an update text that are applied, as (key, value) pairs;
    // `hasItems` tells whether any item (applied or not) remained.
    static std::vector<std::pair<std::string, std::string>> parseUpdateText(const std::string& text,
                                                                            bool& hasItems);

    // Saves the dynamic layer to its file.
    void saveDynamicConfig();

    Poco::Util::LayeredConfiguration& getConfig();
    Poco::Util::Application& getConfigHolder() { return *configHolder; }
    Poco::Util::XMLConfiguration* getDynamicConfig() { return programConfig->getDynamicConfig().get(); }
    Poco::Util::XMLConfiguration* getCommonConfig() { return programConfig->getCommonConfig().get(); }
    Poco::Util::XMLConfiguration* getAgentConfig() { return agentConfig.get(); }
    Poco::Util::XMLConfiguration* getAgentDynamicConfig() { return agentDynamicConfig.get(); }
    Poco::Util::XMLConfiguration* getMonitorConfig() { return programConfig->getProgramConfig().get(); }
    // The files the last load read, quoted and separated by ", " (the dynamic
    // files only when they exist); empty when none.
    std::string describeFilesRead() const;
    std::string getDynamicConfigPath() const { return programConfig->getDynamicConfigPath(); }
    std::string getCommonConfigPath() const { return programConfig->getCommonConfigPath(); }
    std::string getAgentConfigPath() const { return agentConfigPath; }
    std::string getMonitorConfigPath() const { return programConfig->getProgramConfigPath(); }
    std::string getAgentDynamicConfigPath() const { return agentDynamicConfigPath; }
    std::string getConfigDirectory() const { return programConfig->getConfigDirectory(); }
    // Why optional configuration files were left out (Utils::ProgramConfig::getSkippedFiles).
    std::vector<std::string> getSkippedFiles() const { return programConfig->getSkippedFiles(); }
    std::string getAgentUuid() const { return agentUuid; }
    Utils::InstallPaths& getInstallPaths() { return installPaths; }

private:
    // The agent's files in `directory`, when the agent is installed: its file,
    // and its dynamic file when `loaded` or when the directory holds the
    // monitor's file. True when the agent's file was there. The agent's file
    // is checked as the monitor's own are, installed or not.
    bool addAgentLayers(const std::string& directory, bool loaded);
    // The agent's default file, when the agent is installed and it is missing.
    void writeAgentDefaults(const std::string& directory) const;
    // Adds the agent's dynamic file as a layer when it can be read, and takes
    // the uuid from it when it holds one. Throws as Utils::requireTrustedConfigFile
    // does for a file of another account than root, the service account and
    // this one.
    void takeAgentDynamicConfig(const std::string& path);
    void removeLayers();

    std::string appName;
    Utils::InstallPaths& installPaths;
    Poco::AutoPtr<Poco::Util::Application> configHolder;
    // Adds the layers in order, and removes them for a reload.
    std::unique_ptr<Utils::ProgramConfig> programConfig;
    XMLConfigurationPtr agentConfig;
    XMLConfigurationPtr agentDynamicConfig;
    std::string agentConfigPath;
    std::string agentDynamicConfigPath;
    std::string agentUuid;
};
} // namespace Quarn::Monitor
