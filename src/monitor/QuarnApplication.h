#pragma once

// The monitor's application object: the command line, the layered
// configuration, logging, the main window and the scheduler status client.
// There is one per process, reached through instance().

#include "monitor/AgentUuidWatch.h"
#include "monitor/MonitorConfig.h"
#include "utils/InstallPaths.h"
#include "utils/Version.h"

#include <Poco/Util/LayeredConfiguration.h>
#include <Poco/Util/XMLConfiguration.h>

#include <wx/app.h>
#include <wx/cmdline.h>

#include <memory>
#include <optional>
#include <string>

namespace Quarn::Monitor
{
class MainFrame;

class QuarnApplication : public wxApp
{
public:
    QuarnApplication();
    ~QuarnApplication() override;

    static QuarnApplication& instance();

    // The exit code of a start that the command line refused.
    static constexpr int refusedStartExitCode = 255;
    // Carries out what the command line asks that shows no window (the usage,
    // the configuration updates) before the GUI toolkit starts, so that it
    // needs no display. The exit code when the program ends here (0 after the
    // usage or the updates, 1 when an updated file could not be saved); empty
    // when the window is to be shown.
    std::optional<int> runWithoutWindow(int argumentCount, char** arguments);

    bool OnInit() override;
    int OnExit() override;
    void OnInitCmdLine(wxCmdLineParser& parser) override;
    bool OnCmdLineParsed(wxCmdLineParser& parser) override;
    void OnUnhandledException() override;
    bool OnExceptionInMainLoop() override;

    // Stops a running status client and an unfinished wait for the agent's
    // uuid, then loads the configuration layers anew.
    void loadConfiguration();
    // When the agent's uuid is still unknown, waits for the agent's dynamic
    // file off the GUI thread and takes the uuid on the GUI thread once the
    // file holds it; `reportMissing` logs its absence when the wait ends
    // without it.
    void watchForAgentUuid(bool reportMissing);
    void setupLogging();
    // Applies the update options to their files.
    ConfigUpdateResult updateConfigFiles();
    // Creates and shows the main window with the configured geometry.
    MainFrame* createMainFrame();
    void startSchedulerClient();
    void showSettings();
    void saveDynamicConfig();

    Poco::Util::LayeredConfiguration& getConfig() { return monitorConfig->getConfig(); }
    Poco::Util::XMLConfiguration* getDynamicConfig() { return monitorConfig->getDynamicConfig(); }
    MonitorConfig& getMonitorConfig() { return *monitorConfig; }
    std::string getAgentUuid() const { return monitorConfig->getAgentUuid(); }
    std::string getAppName() const { return appName; }
    std::string getProductName() const { return productName; }
    std::string getMonitorConfigPath() const { return monitorConfig->getMonitorConfigPath(); }
    std::string getConfigDirectory() const { return monitorConfig->getConfigDirectory(); }
    Poco::Util::Application& getConfigHolder() { return monitorConfig->getConfigHolder(); }
    std::string getSchedulerHost() const { return schedulerHost; }
    unsigned getSchedulerPort() const { return schedulerPort; }
    void setSchedulerHost(const std::string& host) { schedulerHost = host; }
    void setSchedulerPort(unsigned port) { schedulerPort = port; }
    Utils::InstallPaths& getInstallPaths() { return installPaths; }
    Utils::Version getVersion() const { return version; }
    MainFrame* getMainFrame() const { return mainFrame; }
    // Called by the main window's destructor.
    void mainFrameDestroyed(MainFrame* frame);
    // The directory tried first for the configuration files (default: the
    // executable's directory).
    void setExecutableDirectory(const std::string& directory) { executableDirectory = directory; }

private:
    bool runStartUp();
    void logStartUp();
    void reportError(const char* format, const char* unknownText);
    void takeAgentUuid(unsigned watch, const std::string& uuid, bool reportMissing);

    static QuarnApplication* _pInstance;

    std::string appName;
    std::string productName;
    Utils::Version version;
    Utils::InstallPaths installPaths;
    std::unique_ptr<MonitorConfig> monitorConfig;
    std::unique_ptr<AgentUuidWatch> agentUuidWatch;
    // Tells the reports of an ended wait from those of the current one.
    unsigned agentUuidWatches = 0;
    MainFrame* mainFrame = nullptr;
    bool showSettingsAtStart = false;
    ConfigUpdateTexts updateTexts;
    std::string schedulerHost;
    unsigned schedulerPort = 0;
    std::string executableDirectory;
};
} // namespace Quarn::Monitor
