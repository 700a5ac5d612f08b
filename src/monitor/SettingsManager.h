#pragma once

// Loads the installation's settings, shows the settings dialog, writes what
// changed back to the files it was read from (the common file, the agent's file
// and every hook file beside them) and tells the user which services need a
// restart. Holds no state.

#include "monitor/SettingsValues.h"

#include <Poco/Util/XMLConfiguration.h>

#include <functional>
#include <string>

class wxWindow;

namespace Quarn::Monitor
{
class MonitorConfig;

// Where the settings live: the files that were loaded, and the directory of
// the hook's files.
struct SettingsFiles
{
    std::string commonFile;
    std::string agentFile;
    std::string hookDirectory;
    bool agentPage = false;     // the agent is installed on this machine
    bool schedulerPage = false; // the scheduler is installed on this machine
};

class SettingsManager
{
public:
    // The change flags of showSettingsDialog.
    static constexpr int kCommonChanged = 1;
    static constexpr int kMonitorChanged = 2;
    static constexpr int kAgentChanged = 4;
    static constexpr int kSchedulerChanged = 8;

    // Shows a message (text, caption) to the user.
    using MessageBox = std::function<void(const std::string& text, const std::string& caption)>;

    // The files the monitor's configuration was loaded from.
    static SettingsFiles installedFiles(MonitorConfig& config);

    // Shows the dialog modally and saves what changed; the change flags, 0 when
    // it was cancelled or nothing changed.
    static int showSettingsDialog(wxWindow* parent, const SettingsFiles& files);

    // The current values, with the defaults of missing keys (a missing file
    // counts as empty). POCO's exceptions pass (a file that cannot be parsed, a
    // value that cannot be read).
    static SettingsValues loadSettings(const SettingsFiles& files);
    // Saves the changed groups and reports each with its message; the flags.
    static int saveChanges(const SettingsFiles& files, const SettingsValues& given,
                           const SettingsValues& edited, const MessageBox& messageBox);

    static void saveCommonSettings(Poco::Util::XMLConfiguration& config, const CommonSettings& settings,
                                   const std::string& file);
    static void saveAgentSettings(Poco::Util::XMLConfiguration& config, const AgentSettings& settings,
                                  const std::string& file);
    // quarn-cl<debug><platform>.xml in the directory, when it exists.
    static void saveHookConfigFile(const AgentSettings& settings, const std::string& directory,
                                   const std::string& debugSuffix, const std::string& platformSuffix);
    static void saveHookConfigFiles(const AgentSettings& settings, const std::string& directory);
};
} // namespace Quarn::Monitor
