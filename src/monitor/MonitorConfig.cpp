#include "monitor/MonitorConfig.h"

#include "monitor/MonitorTexts.h"
#include "utils/Config.h"
#include "utils/ConfigFileTrust.h"
#include "utils/ConfigKeys.h"
#include "utils/ConfigSave.h"
#include "utils/DefaultConfigTexts.h"
#include "utils/File.h"
#include "utils/FoundationTexts.h"
#include "utils/Logging.h"
#include "utils/ProgramTexts.h"
#include "utils/StringUtils.h"

#include <Poco/File.h>
#include <Poco/Path.h>

namespace Quarn::Monitor
{
namespace
{
std::string filePath(const std::string& directory, const std::string& name)
{
    Poco::Path path(directory);
    path.makeDirectory();
    path.setFileName(name);
    return path.toString();
}

} // namespace

MonitorConfig::MonitorConfig(const std::string& programName, const std::string& product,
                             Utils::InstallPaths& paths)
    : appName(programName), productName(product), installPaths(paths),
      configHolder(new Poco::Util::Application)
{
    // POCO's option parser would refuse the monitor's own options: the holder
    // sees the program name only.
    std::string name = appName;
    char* arguments[] = {name.data(), nullptr};
    configHolder->init(1, arguments);
}

MonitorConfig::~MonitorConfig() = default;

Poco::Util::LayeredConfiguration& MonitorConfig::getConfig()
{
    return configHolder->config();
}

void MonitorConfig::removeLayers()
{
    for (const XMLConfigurationPtr& layer : addedLayers)
        getConfig().removeConfiguration(layer);
    addedLayers.clear();
    programConfig =
        std::make_unique<Utils::ProgramConfig>(getConfig(), appName, Utils::defaultMonitorConfigText(), true);
    dynamicConfig = commonConfig = agentConfig = agentDynamicConfig = monitorConfig = nullptr;
    dynamicConfigPath.clear();
    commonConfigPath.clear();
    agentConfigPath.clear();
    monitorConfigPath.clear();
    agentDynamicConfigPath.clear();
    configDirectory.clear();
}

void MonitorConfig::loadConfiguration(const std::string& executableDirectory)
{
    removeLayers();
    if (!loadConfigFiles(executableDirectory))
    {
        Poco::Path directory(Utils::getCommonAppDataPath());
        directory.makeDirectory();
        directory.pushDirectory(productName);
        directory.pushDirectory("config");
        const std::string configPath = directory.toString();
        if (!loadConfigFiles(configPath))
        {
            // Only into a folder of this account's own: in the installed
            // layout the install writes them, and others read them.
            if (Utils::mayWriteDefaultFilesIn(configPath))
                writeDefaultConfigFiles(configPath);
            Utils::requireConfigFilePresent(
                filePath(configPath, appName + Utils::ProgramTexts::kConfigFileExtension));
            loadConfigFiles(configPath);
        }
    }
    installPaths.applyConfig(getConfig());
    installPaths.setInstallDataConfigPath(configDirectory);
}

std::string MonitorConfig::describeFilesRead() const
{
    std::string text;
    const bool agentDynamicRead = agentDynamicConfig.get() != nullptr;
    for (const auto& [path, read] : {std::make_pair(commonConfigPath, !commonConfigPath.empty()),
                                     std::make_pair(agentConfigPath, !agentConfigPath.empty()),
                                     std::make_pair(agentDynamicConfigPath, agentDynamicRead),
                                     std::make_pair(monitorConfigPath, !monitorConfigPath.empty()),
                                     std::make_pair(dynamicConfigPath, Utils::fileExists(dynamicConfigPath))})
    {
        if (!read || path.empty())
            continue;
        text += (text.empty() ? "'" : ", '") + path + "'";
    }
    return text;
}

MonitorConfig::XMLConfigurationPtr MonitorConfig::addLayer(const std::string& path, bool writeable)
{
    XMLConfigurationPtr layer = programConfig->addFileLayer(path, writeable);
    addedLayers.push_back(layer);
    return layer;
}

bool MonitorConfig::loadConfigFiles(const std::string& directory)
{
    bool loaded = false;
    const std::string monitorPath = filePath(directory, appName + Utils::ProgramTexts::kConfigFileExtension);
    const std::string commonPath = filePath(directory, Utils::Texts::COMMON_CONFIG_FILE_NAME);
    for (const std::string& file :
         {commonPath, monitorPath, filePath(directory, Utils::Texts::AGENT_CONFIG_FILE_NAME),
          filePath(directory, appName + Utils::ProgramTexts::kDynamicConfigFileExtension)})
        Utils::requireTrustedConfigFile(file);
    if (Utils::fileExists(commonPath))
    {
        commonConfigPath = commonPath;
        commonConfig = addLayer(commonPath, true);
        loaded = true;
    }
    if (installPaths.isComponentSelected(Utils::InstallPaths::COMPONENT_AGENT))
    {
        const std::string agentPath = filePath(directory, Utils::Texts::AGENT_CONFIG_FILE_NAME);
        if (Utils::fileExists(agentPath))
        {
            agentConfigPath = agentPath;
            agentConfig = addLayer(agentPath, true);
            loaded = true;
        }
        if (loaded || Utils::fileExists(monitorPath))
            takeAgentDynamicConfig(filePath(directory, Texts::AGENT_DYNAMIC_CONFIG_FILE_NAME));
    }
    if (Utils::fileExists(monitorPath))
    {
        monitorConfigPath = monitorPath;
        monitorConfig = addLayer(monitorPath, true);
        configDirectory = Poco::Path(monitorPath).parent().toString();
        loaded = true;
    }
    if (!loaded)
        return false;

    dynamicConfigPath = filePath(directory, appName + Utils::ProgramTexts::kDynamicConfigFileExtension);
    dynamicConfig = programConfig->addDynamicLayer(dynamicConfigPath);
    addedLayers.push_back(dynamicConfig);
    return true;
}

void MonitorConfig::takeAgentDynamicConfig(const std::string& path)
{
    agentDynamicConfigPath = path;
    // The agent's own file, or root's: one a member of the group put there
    // would name another agent to the monitor.
    Utils::requireTrustedConfigFile(path);
    if (!Utils::fileExists(path))
        return;
    try
    {
        agentDynamicConfig = addLayer(path, false);
    }
    catch (const Poco::Exception&)
    {
        // Still being written by the agent: the wait for it reads it later.
        return;
    }
    if (agentDynamicConfig->has(Utils::ConfigKeys::kAgentUuid))
        agentUuid = readAgentUuid();
}

bool MonitorConfig::agentUuidPending() const
{
    return agentUuid.empty() && !agentDynamicConfigPath.empty() &&
           installPaths.isComponentSelected(Utils::InstallPaths::COMPONENT_AGENT);
}

void MonitorConfig::setAgentUuid(const std::string& uuid)
{
    QUARN_LOG_INFO(Texts::AGENT_UUID_IS, uuid);
    agentUuid = uuid;
}

void MonitorConfig::writeDefaultConfigFiles(const std::string& directory)
{
    programConfig->writeDefaults(directory);
    if (installPaths.isComponentSelected(Utils::InstallPaths::COMPONENT_AGENT))
        Utils::writeDefaultAppConfig(Poco::File(filePath(directory, Utils::Texts::AGENT_CONFIG_FILE_NAME)));
}

std::string MonitorConfig::readAgentUuid()
{
    std::string uuid = getConfig().getString(Utils::ConfigKeys::kAgentUuid, "");
    QUARN_LOG_INFO(Texts::AGENT_UUID_IS, uuid);
    return uuid;
}

ConfigUpdateResult MonitorConfig::updateConfigFiles(const ConfigUpdateTexts& texts)
{
    if (texts.empty())
        return ConfigUpdateResult::Unchanged;
    QUARN_LOG_INFO(Texts::UPDATING_CONFIG);
    const ConfigUpdateResult results[] = {
        updateConfigFile(texts.commonConfigUpdates, commonConfigPath, commonConfig.get()),
        updateConfigFile(texts.agentConfigUpdates, agentConfigPath, agentConfig.get()),
        updateConfigFile(texts.monitorConfigUpdates, monitorConfigPath, monitorConfig.get())};
    QUARN_LOG_INFO(Texts::FINISHED_UPDATING);
    ConfigUpdateResult overall = ConfigUpdateResult::Unchanged;
    for (ConfigUpdateResult result : results)
    {
        if (result == ConfigUpdateResult::SaveFailed)
            return result;
        if (result == ConfigUpdateResult::Written)
            overall = result;
    }
    return overall;
}

std::vector<std::pair<std::string, std::string>> MonitorConfig::parseUpdateText(const std::string& text,
                                                                                bool& hasItems)
{
    std::vector<std::string> items;
    Utils::splitString(text, ";", Utils::SPLIT_IGNORE_EMPTY | Utils::SPLIT_TRIM, items);
    hasItems = !items.empty();
    std::vector<std::pair<std::string, std::string>> updates;
    for (const std::string& item : items)
    {
        std::vector<std::string> parts;
        Utils::splitString(item, "=", Utils::SPLIT_IGNORE_EMPTY | Utils::SPLIT_TRIM, parts);
        if (parts.size() == 2)
            updates.emplace_back(parts[0], parts[1]);
    }
    return updates;
}

ConfigUpdateResult MonitorConfig::updateConfigFile(const std::string& text, const std::string& path,
                                                   Poco::Util::XMLConfiguration* layer)
{
    if (text.empty() || path.empty() || layer == nullptr || !Utils::fileExists(path))
        return ConfigUpdateResult::Unchanged;
    bool hasItems = false;
    const auto updates = parseUpdateText(text, hasItems);
    if (!hasItems)
        return ConfigUpdateResult::Unchanged;
    for (const auto& [key, value] : updates)
    {
        // The cluster secret never reaches a log.
        const bool secret = key == Utils::Texts::KEY_CLUSTER_SECRET_KEY;
        QUARN_LOG_INFO(Texts::UPDATING_CONFIG_ITEM, key, secret ? std::string(Texts::MASKED_VALUE) : value);
        layer->setString(key, value);
    }
    if (!Utils::saveConfiguration(*layer, path))
        return ConfigUpdateResult::SaveFailed;
    QUARN_LOG_INFO(Texts::FINISHED_UPDATING_FILE, path);
    return ConfigUpdateResult::Written;
}

void MonitorConfig::saveDynamicConfig()
{
    // A file missing in a folder that others read is the install's to write,
    // never the first user's.
    if (programConfig && (Utils::fileExists(dynamicConfigPath) ||
                          Utils::mayWriteDefaultFilesIn(Poco::Path(dynamicConfigPath).parent().toString())))
        programConfig->saveDynamicConfig();
}
} // namespace Quarn::Monitor
