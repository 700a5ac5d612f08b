/*
 * Works out where the installation's settings files are, reads their current values with defaults,
 * shows the settings dialog and writes back only the groups the user changed. showSettingsDialog
 * keeps the loaded values as the given ones and passes them with the dialog's result to
 * saveChanges. For each changed group, saveChanges opens the file again, sets the dialog's keys,
 * saves it, shows a message and sets that group's flag. Only kCommonChanged and kAgentChanged are
 * ever set here. The agent's endpoint is also copied into each hook file that already exists in
 * the agent file's folder.
 */
#include "monitor/SettingsManager.h"

#include "monitor/MonitorConfig.h"
#include "monitor/MonitorTexts.h"
#include "monitor/SettingsDialog.h"
#include "platform/UsableProcessors.h"
#include "utils/Config.h"
#include "utils/ConfigKeys.h"
#include "utils/ConfigSave.h"
#include "utils/FoundationTexts.h"
#include "utils/Logging.h"
#include "utils/ServiceEndpoint.h"

#include <Poco/AutoPtr.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Format.h>
#include <Poco/Path.h>

#include <wx/display.h>
#include <wx/msgdlg.h>

namespace Quarn::Monitor
{
namespace
{
// The dialog is a square of this side, centred on display 0's client area.
constexpr int kDialogSide = 500;
// wxOK | wxICON_EXCLAMATION | wxCENTRE
constexpr long kMessageStyle = 0x105;

// The endpoints' keys without environment variables: the dialog shows what the files say.
const Utils::EndpointKeys kSchedulerKeys{Utils::ConfigKeys::kSchedulerIpAddress,
                                         Utils::ConfigKeys::kSchedulerIpPort,
                                         Utils::ConfigKeys::kDefaultSchedulerPort, nullptr, nullptr};
const Utils::EndpointKeys kAgentKeys{Utils::ConfigKeys::kBindAddress, Utils::ConfigKeys::kBindPort,
                                     Utils::ConfigKeys::kDefaultAgentPort, nullptr, nullptr};

// makeDirectory makes the last part of `directory` count as a folder. Without it, setFileName
// would replace that part: "/etc/quarn" with "common.xml" would give "/etc/common.xml" instead of
// "/etc/quarn/common.xml".
std::string fileIn(const std::string& directory, const std::string& name)
{
    Poco::Path path(directory);
    path.makeDirectory();
    path.setFileName(name);
    return path.toString();
}

std::string text(const wxString& value)
{
    return value.ToStdString();
}

void save(const Poco::Util::XMLConfiguration& config, const std::string& file)
{
    // A failed write throws with the file's name and nothing is logged. In saveChanges this stops
    // all later saves, messages and flags.
    if (!Utils::saveConfiguration(config, file))
        throw Poco::WriteFileException(file);
    QUARN_LOG_INFO(Texts::SAVING_SETTINGS, file);
}

// A file that is not there reads as an empty one (every key at its default)
// and is created when its settings are saved.
Poco::AutoPtr<Poco::Util::XMLConfiguration> open(const std::string& file)
{
    if (Poco::File(file).exists())
        return new Poco::Util::XMLConfiguration(file);
    Poco::AutoPtr<Poco::Util::XMLConfiguration> empty = new Poco::Util::XMLConfiguration;
    // A document with a root element, so that the set calls have somewhere to add their keys when
    // the file is saved later.
    empty->loadEmpty("config");
    return empty;
}
} // namespace

// Compares exactly the five fields that saveCommonSettings writes. A field added to one function
// must be added to the other, or its edits are never saved.
bool commonSettingsChanged(const CommonSettings& given, const CommonSettings& edited)
{
    return given.schedulerAddress != edited.schedulerAddress || given.schedulerPort != edited.schedulerPort ||
           given.clusterSecretKey != edited.clusterSecretKey || given.cache.enabled != edited.cache.enabled ||
           given.cache.maxDiskSpaceMb != edited.cache.maxDiskSpaceMb;
}

// The three fields that saveAgentSettings writes.
bool agentSettingsChanged(const AgentSettings& given, const AgentSettings& edited)
{
    return given.bindAddress != edited.bindAddress || given.bindPort != edited.bindPort ||
           given.numberOfBuildSlots != edited.numberOfBuildSlots;
}

SettingsFiles SettingsManager::installedFiles(MonitorConfig& config)
{
    SettingsFiles files;
    // The folder of the dynamic configuration file is where either file is looked for when the
    // configuration does not name it.
    const std::string directory = Poco::Path(config.getDynamicConfigPath()).parent().toString();
    files.commonFile = config.getCommonConfigPath();
    if (files.commonFile.empty())
        files.commonFile = fileIn(directory, Utils::Texts::COMMON_CONFIG_FILE_NAME);
    files.agentFile = config.getAgentConfigPath();
    if (files.agentFile.empty())
        files.agentFile = fileIn(directory, Utils::Texts::AGENT_CONFIG_FILE_NAME);
    // The hook files are looked for beside the agent file, wherever that file came from.
    files.hookDirectory = Poco::Path(files.agentFile).parent().toString();
    files.agentPage = config.getInstallPaths().isComponentSelected(Utils::InstallPaths::COMPONENT_AGENT);
    files.schedulerPage =
        config.getInstallPaths().isComponentSelected(Utils::InstallPaths::COMPONENT_SCHEDULER);
    return files;
}

SettingsValues SettingsManager::loadSettings(const SettingsFiles& files)
{
    SettingsValues values;
    const auto common = open(files.commonFile);
    values.common.schedulerAddress = Utils::resolveAddress(*common, kSchedulerKeys);
    values.common.schedulerPort = static_cast<int>(Utils::getConfigUInt(
        *common, Utils::ConfigKeys::kSchedulerIpPort, Utils::ConfigKeys::kDefaultSchedulerPort));
    values.common.clusterSecretKey =
        Utils::getConfigString(*common, Utils::Texts::KEY_CLUSTER_SECRET_KEY, "");
    // Defaults to enabled, as CacheSettings does.
    values.common.cache.enabled = Utils::getConfigBool(*common, Utils::ConfigKeys::kCacheEnabled, true);
    values.common.cache.maxDiskSpaceMb =
        static_cast<int>(Utils::getConfigUInt(*common, Utils::ConfigKeys::kCacheMaxFilesDiskSpaceMb,
                                              Utils::ConfigKeys::kDefaultCacheMaxFilesDiskSpaceMb));
    // Without the agent page the agent values stay at their struct defaults (empty address, 0, 0).
    // saveChanges checks the same flag, so these defaults are never written.
    if (files.agentPage)
    {
        const auto agent = open(files.agentFile);
        values.agent.bindAddress = Utils::resolveAddress(*agent, kAgentKeys);
        values.agent.bindPort = static_cast<int>(
            Utils::getConfigUInt(*agent, Utils::ConfigKeys::kBindPort, Utils::ConfigKeys::kDefaultAgentPort));
        // Defaults to the number of processors this process may use.
        values.agent.numberOfBuildSlots =
            static_cast<int>(Utils::getConfigUInt(*agent, Utils::ConfigKeys::kNumberOfBuildSlots,
                                                  static_cast<unsigned>(Platform::getUsableProcessors())));
    }
    return values;
}

int SettingsManager::showSettingsDialog(wxWindow* parent, const SettingsFiles& files)
{
    // Kept unchanged so that saveChanges can tell which groups the user edited.
    const SettingsValues given = loadSettings(files);
    const wxRect area = wxDisplay(0u).GetClientArea();
    // The position is measured from the area's size only, e.g. an area of 1920x1080 gives (710,
    // 290).
    SettingsDialog dialog(parent,
                          wxPoint((area.GetWidth() - kDialogSide) / 2, (area.GetHeight() - kDialogSide) / 2),
                          wxSize(kDialogSide, kDialogSide), files.agentPage, files.schedulerPage, given);
    // On cancel the dialog's values are not read and nothing is written.
    if (dialog.ShowModal() != wxID_OK)
        return 0;
    return saveChanges(files, given, dialog.getSettings(),
                       [](const std::string& message, const std::string& caption)
                       { wxMessageBox(message, caption, kMessageStyle, nullptr); });
}

int SettingsManager::saveChanges(const SettingsFiles& files, const SettingsValues& given,
                                 const SettingsValues& edited, const MessageBox& messageBox)
{
    int flags = 0;
    if (commonSettingsChanged(given.common, edited.common))
    {
        // The file is read again rather than reusing the loaded values, so keys the dialog does
        // not edit are kept. A missing file is created.
        saveCommonSettings(*open(files.commonFile), edited.common, files.commonFile);
        messageBox(Texts::COMMON_CHANGED_TEXT, Texts::COMMON_CHANGED_CAPTION);
        flags |= kCommonChanged;
    }
    // The agent group is compared and saved only when its page was shown.
    if (files.agentPage && agentSettingsChanged(given.agent, edited.agent))
    {
        // The agent file is written first, then the hook files, then the message. A failed write
        // stops before the message and the flag.
        saveAgentSettings(*open(files.agentFile), edited.agent, files.agentFile);
        saveHookConfigFiles(edited.agent, files.hookDirectory);
        messageBox(Texts::AGENT_CHANGED_TEXT, Texts::AGENT_CHANGED_CAPTION);
        flags |= kAgentChanged;
    }
    return flags;
}

void SettingsManager::saveCommonSettings(Poco::Util::XMLConfiguration& config, const CommonSettings& settings,
                                         const std::string& file)
{
    config.setString(Utils::ConfigKeys::kSchedulerIpAddress, text(settings.schedulerAddress));
    config.setUInt(Utils::ConfigKeys::kSchedulerIpPort, static_cast<unsigned>(settings.schedulerPort));
    config.setString(Utils::Texts::KEY_CLUSTER_SECRET_KEY, text(settings.clusterSecretKey));
    config.setBool(Utils::ConfigKeys::kCacheEnabled, settings.cache.enabled);
    config.setUInt(Utils::ConfigKeys::kCacheMaxFilesDiskSpaceMb,
                   static_cast<unsigned>(settings.cache.maxDiskSpaceMb));
    save(config, file);
}

void SettingsManager::saveAgentSettings(Poco::Util::XMLConfiguration& config, const AgentSettings& settings,
                                        const std::string& file)
{
    config.setString(Utils::ConfigKeys::kBindAddress, text(settings.bindAddress));
    config.setUInt(Utils::ConfigKeys::kBindPort, static_cast<unsigned>(settings.bindPort));
    config.setUInt(Utils::ConfigKeys::kNumberOfBuildSlots,
                   static_cast<unsigned>(settings.numberOfBuildSlots));
    save(config, file);
}

void SettingsManager::saveHookConfigFiles(const AgentSettings& settings, const std::string& directory)
{
    // Six combinations: "", "d" with each of "", "_x86", "_x64". Any that is missing is skipped by
    // saveHookConfigFile.
    for (const char* debugSuffix : {"", "d"})
        for (const char* platformSuffix : {"", "_x86", "_x64"})
            saveHookConfigFile(settings, directory, debugSuffix, platformSuffix);
}

void SettingsManager::saveHookConfigFile(const AgentSettings& settings, const std::string& directory,
                                         const std::string& debugSuffix, const std::string& platformSuffix)
{
    // The debug suffix comes before the platform suffix in the file's name.
    const std::string file =
        fileIn(directory, Poco::format(Texts::HOOK_CONFIG_FILE, debugSuffix, platformSuffix));
    // Unlike the common and agent files, a missing hook file is not created: only hook files
    // already present are updated.
    if (!Poco::File(file).exists())
        return;
    auto config = open(file);
    // The hook's agent keys take the agent's bind address and port, so a hook file names the
    // endpoint the agent listens on.
    config->setString(Utils::ConfigKeys::kAgentIpAddress, text(settings.bindAddress));
    config->setUInt(Utils::ConfigKeys::kAgentIpPort, static_cast<unsigned>(settings.bindPort));
    save(*config, file);
}
} // namespace Quarn::Monitor
