/*
 * Assembles the monitor's layered configuration, tracks the agent's configuration files inside it,
 * and writes updates back to the files. A Poco Application serves only as the holder of the
 * layered configuration. ProgramConfig loads the program's own files and calls back addAgentLayers
 * and writeAgentDefaults for the agent's files, and these record the agent layers, their paths
 * and, where present, the agent UUID. Updates arrive as "key=value;" texts for the common, agent
 * and monitor files, and are set into the matching layer and saved. removeLayers clears every
 * layer so that each loadConfiguration starts afresh.
 */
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
    // makeDirectory treats the last part as a folder, so "/etc/quarn" and "/etc/quarn/" both give
    // "/etc/quarn/" plus the name.
    path.makeDirectory();
    path.setFileName(name);
    return path.toString();
}

} // namespace

MonitorConfig::MonitorConfig(const std::string& programName, Utils::InstallPaths& paths)
    : appName(programName), installPaths(paths), configHolder(new Poco::Util::Application)
{
    // POCO's option parser would refuse the monitor's own options: the holder
    // sees the program name only.
    std::string name = appName;
    // A writable copy, since init takes char*; the array ends with a null pointer, like argv.
    char* arguments[] = {name.data(), nullptr};
    configHolder->init(1, arguments);
    Utils::OtherProgramFiles agentFiles;
    // The callbacks capture this; they live in programConfig, which this object owns.
    agentFiles.addLayers = [this](const std::string& directory, bool loaded)
    { return addAgentLayers(directory, loaded); };
    agentFiles.writeDefaults = [this](const std::string& directory) { writeAgentDefaults(directory); };
    programConfig = std::make_unique<Utils::ProgramConfig>(
        getConfig(), appName, Utils::defaultMonitorConfigText(), true, std::move(agentFiles));
}

MonitorConfig::~MonitorConfig() = default;

Poco::Util::LayeredConfiguration& MonitorConfig::getConfig()
{
    return configHolder->config();
}

void MonitorConfig::removeLayers()
{
    programConfig->removeLayers();
    // The agent layers and paths are cleared too, so a reload keeps nothing from the last load.
    agentConfig = agentDynamicConfig = nullptr;
    agentConfigPath.clear();
    agentDynamicConfigPath.clear();
}

void MonitorConfig::loadConfiguration(const std::string& executableDirectory)
{
    // Clears first, so repeated loads do not stack layers.
    removeLayers();
    programConfig->load(executableDirectory, installPaths);
}

std::string MonitorConfig::describeFilesRead() const
{
    std::string text;
    const bool agentDynamicRead = agentDynamicConfig.get() != nullptr;
    const std::string dynamicConfigPath = getDynamicConfigPath();
    // Only files that were read and have a path are named, quoted and joined by commas, as in
    // 'a.xml', 'b.xml'. The agent's dynamic file counts only if its layer was added, and the
    // dynamic file only if it exists now.
    for (const auto& [path, read] :
         {std::make_pair(getCommonConfigPath(), true), std::make_pair(agentConfigPath, true),
          std::make_pair(agentDynamicConfigPath, agentDynamicRead),
          std::make_pair(getMonitorConfigPath(), true),
          std::make_pair(dynamicConfigPath, Utils::fileExists(dynamicConfigPath))})
    {
        if (!read || path.empty())
            continue;
        text += (text.empty() ? "'" : ", '") + path + "'";
    }
    return text;
}

bool MonitorConfig::addAgentLayers(const std::string& directory, bool loaded)
{
    const std::string agentPath = filePath(directory, Utils::Texts::AGENT_CONFIG_FILE_NAME);
    // The agent file's trust is checked before the component test, so the check runs even when no
    // agent is installed.
    Utils::requireTrustedConfigFile(agentPath);
    if (!installPaths.isComponentSelected(Utils::InstallPaths::COMPONENT_AGENT))
        return false;
    if (Utils::fileExists(agentPath))
    {
        agentConfigPath = agentPath;
        agentConfig = programConfig->addFileLayer(agentPath, true);
    }
    const std::string monitorPath = filePath(directory, appName + Utils::ProgramTexts::kConfigFileExtension);
    // The agent's dynamic file is taken when the loaded flag is set, when the agent file was found
    // here, or when the monitor's own file is in this folder.
    if (loaded || agentConfig || Utils::fileExists(monitorPath))
        takeAgentDynamicConfig(filePath(directory, Texts::AGENT_DYNAMIC_CONFIG_FILE_NAME));
    // True only when the agent file was added as a layer.
    return static_cast<bool>(agentConfig);
}

void MonitorConfig::writeAgentDefaults(const std::string& directory) const
{
    if (installPaths.isComponentSelected(Utils::InstallPaths::COMPONENT_AGENT))
        Utils::writeDefaultAppConfig(Poco::File(filePath(directory, Utils::Texts::AGENT_CONFIG_FILE_NAME)));
}

void MonitorConfig::takeAgentDynamicConfig(const std::string& path)
{
    // The path is kept before the checks, so agentUuidPending reports a wait even while the file
    // does not exist yet.
    agentDynamicConfigPath = path;
    // The agent's own file, or root's: one a member of the group put there
    // would name another agent to the monitor.
    Utils::requireTrustedConfigFile(path);
    if (!Utils::fileExists(path))
        return;
    try
    {
        agentDynamicConfig = programConfig->addFileLayer(path, false);
    }
    catch (const Poco::Exception&)
    {
        // Still being written by the agent: the wait for it reads it later.
        return;
    }
    // Read only when this layer has the key, but the value is looked up through the whole layered
    // configuration rather than this layer alone.
    if (agentDynamicConfig->has(Utils::ConfigKeys::kAgentUuid))
        agentUuid = readAgentUuid();
}

bool MonitorConfig::agentUuidPending() const
{
    // A UUID is pending while none is known, an agent dynamic path was chosen and the agent
    // component is selected.
    return agentUuid.empty() && !agentDynamicConfigPath.empty() &&
           installPaths.isComponentSelected(Utils::InstallPaths::COMPONENT_AGENT);
}

void MonitorConfig::setAgentUuid(const std::string& uuid)
{
    QUARN_LOG_INFO(Texts::AGENT_UUID_IS, uuid);
    agentUuid = uuid;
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
    // The cluster secret goes to its own file where there is one, never into
    // quarn-common.xml, which the developers read.
    std::string commonUpdates = texts.commonConfigUpdates;
    std::string secretUpdates;
    // Without a secret file, the secret stays among the common updates.
    if (programConfig->getSecretConfig())
        secretUpdates = takeSecretUpdates(commonUpdates);
    // All four updates are made in this order, whatever the earlier ones returned.
    const ConfigUpdateResult results[] = {
        updateConfigFile(commonUpdates, getCommonConfigPath(), getCommonConfig()),
        updateConfigFile(secretUpdates, programConfig->getSecretConfigPath(),
                         programConfig->getSecretConfig().get()),
        updateConfigFile(texts.agentConfigUpdates, agentConfigPath, agentConfig.get()),
        updateConfigFile(texts.monitorConfigUpdates, getMonitorConfigPath(), getMonitorConfig())};
    QUARN_LOG_INFO(Texts::FINISHED_UPDATING);
    ConfigUpdateResult overall = ConfigUpdateResult::Unchanged;
    // SaveFailed wins over Written, and Written over Unchanged: Written, Unchanged, SaveFailed
    // gives SaveFailed.
    for (ConfigUpdateResult result : results)
    {
        if (result == ConfigUpdateResult::SaveFailed)
            return result;
        if (result == ConfigUpdateResult::Written)
            overall = result;
    }
    return overall;
}

std::string MonitorConfig::takeSecretUpdates(std::string& updates)
{
    bool hasItems = false;
    std::string kept;
    std::string secret;
    for (const auto& [key, value] : parseUpdateText(updates, hasItems))
        (key == Utils::Texts::KEY_CLUSTER_SECRET_KEY ? secret : kept) += key + "=" + value + ";";
    // The text is replaced only when a secret was found, so otherwise it is kept as given,
    // malformed items included; when it is replaced, items that did not parse are dropped.
    if (!secret.empty())
        updates = kept;
    return secret;
}

std::vector<std::pair<std::string, std::string>> MonitorConfig::parseUpdateText(const std::string& text,
                                                                                bool& hasItems)
{
    std::vector<std::string> items;
    Utils::splitString(text, ";", Utils::SPLIT_IGNORE_EMPTY | Utils::SPLIT_TRIM, items);
    // True for any non-empty item, even one that yields no pair.
    hasItems = !items.empty();
    std::vector<std::pair<std::string, std::string>> updates;
    for (const std::string& item : items)
    {
        std::vector<std::string> parts;
        Utils::splitString(item, "=", Utils::SPLIT_IGNORE_EMPTY | Utils::SPLIT_TRIM, parts);
        // Only an item with exactly one key and one value is kept: "a=1" stays, while "a=" and
        // "a=b=c" are dropped.
        if (parts.size() == 2)
            updates.emplace_back(parts[0], parts[1]);
    }
    return updates;
}

ConfigUpdateResult MonitorConfig::updateConfigFile(const std::string& text, const std::string& path,
                                                   Poco::Util::XMLConfiguration* layer)
{
    // A missing file is never created here, and an absent layer or path leaves the file untouched.
    if (text.empty() || path.empty() || layer == nullptr || !Utils::fileExists(path))
        return ConfigUpdateResult::Unchanged;
    bool hasItems = false;
    const auto updates = parseUpdateText(text, hasItems);
    // When every item fails to parse, the save below still runs and reports Written.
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
    const std::string dynamicConfigPath = getDynamicConfigPath();
    // Saved when the file already exists, or when defaults may be written in its folder.
    if (!dynamicConfigPath.empty() &&
        (Utils::fileExists(dynamicConfigPath) ||
         Utils::mayWriteDefaultFilesIn(Poco::Path(dynamicConfigPath).parent().toString())))
        programConfig->saveDynamicConfig();
}
} // namespace Quarn::Monitor
