#include "monitor/QuarnApplication.h"

#include "monitor/MainFrame.h"
#include "monitor/MonitorLog.h"
#include "monitor/MonitorTexts.h"
#include "monitor/SchedulerClient.h"
#include "utils/Config.h"
#include "utils/Logging.h"
#include "utils/NetworkInterface.h"

#include <Poco/Bugcheck.h>
#include <Poco/Environment.h>
#include <Poco/Exception.h>
#include <Poco/Format.h>
#include <Poco/Net/Net.h>
#include <Poco/Path.h>

#include <wx/display.h>
#include <wx/stdpaths.h>

#include <exception>
#include <iostream>
#include <map>

namespace Quarn::Monitor
{
QuarnApplication* QuarnApplication::_pInstance = nullptr;
std::optional<int> QuarnApplication::requestedExitCode;

namespace
{
constexpr int defaultWidth = 500;
constexpr int defaultHeight = 350;
constexpr unsigned defaultSchedulerPort = 5555;
constexpr unsigned maximumPort = 65535;

const std::string& optionHelp(const char* text)
{
    static std::map<const char*, std::string> texts;
    auto inserted = texts.emplace(text, std::string(text) + Texts::HELP_SET_EXAMPLE);
    return inserted.first->second;
}

std::string foundText(const wxCmdLineParser& parser, const char* name)
{
    wxString value;
    return parser.Found(name, &value) ? value.ToStdString() : std::string();
}
} // namespace

QuarnApplication::QuarnApplication()
    : appName(Texts::APP_NAME), productName(Texts::PRODUCT_NAME), version(2, 0, 2, 1)
{
    _pInstance = this;
    Poco::Net::initializeNetwork();
}

QuarnApplication::~QuarnApplication()
{
    if (SchedulerClient::hasInstance())
        delete &SchedulerClient::instance();
    monitorConfig.reset();
    if (_pInstance == this)
        _pInstance = nullptr;
}

QuarnApplication& QuarnApplication::instance()
{
    poco_check_ptr(_pInstance);
    return *_pInstance;
}

int QuarnApplication::exitCode(int entryResult)
{
    return requestedExitCode ? *requestedExitCode : entryResult;
}

void QuarnApplication::OnInitCmdLine(wxCmdLineParser& parser)
{
    static const wxCmdLineEntryDesc entries[] = {
        {wxCMD_LINE_SWITCH, "h", "help", Texts::HELP_HELP, wxCMD_LINE_VAL_NONE, wxCMD_LINE_OPTION_HELP},
        {wxCMD_LINE_SWITCH, "t", "test", Texts::HELP_TEST, wxCMD_LINE_VAL_NONE, 0},
        {wxCMD_LINE_OPTION, "c", "set-common-config", optionHelp(Texts::HELP_SET_COMMON).c_str(),
         wxCMD_LINE_VAL_STRING, 0},
        {wxCMD_LINE_OPTION, "m", "set-monitor-config", optionHelp(Texts::HELP_SET_MONITOR).c_str(),
         wxCMD_LINE_VAL_STRING, 0},
        {wxCMD_LINE_OPTION, "a", "set-agent-config", optionHelp(Texts::HELP_SET_AGENT).c_str(),
         wxCMD_LINE_VAL_STRING, 0},
        {wxCMD_LINE_SWITCH, "s", "show-settings", Texts::HELP_SHOW_SETTINGS, wxCMD_LINE_VAL_NONE, 0},
        {wxCMD_LINE_NONE, nullptr, nullptr, nullptr, wxCMD_LINE_VAL_NONE, 0}};
    parser.SetDesc(entries);
    parser.SetSwitchChars("-");
}

bool QuarnApplication::OnCmdLineParsed(wxCmdLineParser& parser)
{
    updateTexts.commonConfigUpdates = foundText(parser, "c");
    updateTexts.monitorConfigUpdates = foundText(parser, "m");
    updateTexts.agentConfigUpdates = foundText(parser, "a");
    showSettingsAtStart = parser.Found("s");
    return true;
}

bool QuarnApplication::OnInit()
{
    try
    {
        if (!wxApp::OnInit())
            return false;
        return runStartUp();
    }
    catch (...)
    {
        reportError(Texts::ON_INIT_ERROR, Texts::ON_INIT_UNKNOWN_ERROR);
    }
    return false;
}

bool QuarnApplication::runStartUp()
{
    loadConfiguration();
    setupLogging();
    logStartUp();
    if (updateConfigFiles())
    {
        requestedExitCode = 0;
        return false;
    }
    if (installPaths.isComponentSelected(Utils::InstallPaths::COMPONENT_AGENT) && getAgentUuid().empty())
        MONITOR_ERROR(Texts::AGENT_UUID_MISSING);
    createMainFrame();
    startSchedulerClient();
    if (showSettingsAtStart)
        showSettings();
    return true;
}

void QuarnApplication::logStartUp()
{
    MONITOR_INFO(Texts::STARTING, appName, Poco::Environment::nodeName(), Poco::Environment::osName(),
                 Poco::Environment::osVersion());
}

void QuarnApplication::reportError(const char* format, const char* unknownText)
{
    try
    {
        throw;
    }
    catch (const Poco::Exception& e)
    {
        MONITOR_ERROR(format, e.displayText());
        std::cout << Poco::format(format, e.displayText()) << std::endl;
    }
    catch (const std::exception& e)
    {
        MONITOR_ERROR(format, std::string(e.what()));
    }
    catch (...)
    {
        MONITOR_ERROR(unknownText);
        std::cout << unknownText << std::endl;
    }
}

int QuarnApplication::OnExit()
{
    MONITOR_ERROR(Texts::EXITING, appName);
    return wxApp::OnExit();
}

void QuarnApplication::OnUnhandledException()
{
    MONITOR_ERROR(Texts::UNHANDLED_EXCEPTION);
}

bool QuarnApplication::OnExceptionInMainLoop()
{
    reportError(Texts::MAIN_LOOP_ERROR, Texts::MAIN_LOOP_UNKNOWN_ERROR);
    wxExit();
    return false;
}

void QuarnApplication::loadConfiguration()
{
    // The status thread reads the configuration when it connects: it must not
    // run while the layers are replaced.
    if (SchedulerClient::hasInstance())
        SchedulerClient::instance().stop();
    if (!monitorConfig)
        monitorConfig = std::make_unique<MonitorConfig>(appName, productName, installPaths);
    std::string directory = executableDirectory;
    if (directory.empty())
        directory = Poco::Path(wxStandardPaths::Get().GetExecutablePath().ToStdString()).parent().toString();
    monitorConfig->loadConfiguration(directory);
}

void QuarnApplication::setupLogging()
{
    Poco::Util::LayeredConfiguration& config = getConfig();
    if (Utils::getConfigBool(config, Texts::KEY_LOGGING_ENABLED, true))
    {
        std::string level = Utils::getConfigString(config, Texts::KEY_LOGGING_LEVEL, "information");
        if (Poco::Environment::has(Texts::LOG_LEVEL_VARIABLE))
            level = Poco::Environment::get(Texts::LOG_LEVEL_VARIABLE);
        Poco::Path logFile(installPaths.getInstallDataLogsPath());
        logFile.makeDirectory();
        logFile.setFileName(appName + Texts::LOG_FILE_EXTENSION);
        Utils::setupLogging(logFile.toString(), level);
    }
    MONITOR_INFO(Texts::LOADING_CONFIGURATION, getConfigDirectory());
}

bool QuarnApplication::updateConfigFiles()
{
    return monitorConfig->updateConfigFiles(updateTexts);
}

MainFrame* QuarnApplication::createMainFrame()
{
    const wxRect area = wxDisplay(0u).GetClientArea();
    Poco::Util::LayeredConfiguration& config = getConfig();
    const int left = config.getInt(Texts::KEY_WINDOW_LEFT, (area.GetWidth() - defaultWidth) / 2);
    const int top = config.getInt(Texts::KEY_WINDOW_TOP, (area.GetHeight() - defaultHeight) / 2);
    const int width = config.getInt(Texts::KEY_WINDOW_WIDTH, defaultWidth);
    const int height = config.getInt(Texts::KEY_WINDOW_HEIGHT, defaultHeight);
    const bool alwaysOnTop = config.getBool(Texts::KEY_ALWAYS_ON_TOP, false);
    mainFrame = new MainFrame(Texts::FRAME_TITLE, wxPoint(left, top), wxSize(width, height), alwaysOnTop);
    mainFrame->Show(true);
    return mainFrame;
}

void QuarnApplication::mainFrameDestroyed(MainFrame* frame)
{
    if (mainFrame == frame)
        mainFrame = nullptr;
}

void QuarnApplication::startSchedulerClient()
{
    Poco::Util::LayeredConfiguration& config = getConfig();
    std::string host;
    if (config.has(Texts::KEY_SCHEDULER_IP_ADDRESS))
    {
        host = Utils::getConfigString(config, Texts::KEY_SCHEDULER_IP_ADDRESS, "");
    }
    else
    {
        // Only without a configured address is the default interface looked
        // up; without one the monitor stays disconnected.
        const std::string interfaceName = Utils::getDefaultInterfaceName();
        std::string address;
        try
        {
            if (!interfaceName.empty())
                address = Utils::getIPv4Address(interfaceName);
        }
        catch (const Poco::Exception&)
        {
        }
        if (!address.empty())
        {
            MONITOR_INFO(Texts::NO_SCHEDULER_ADDRESS_CONFIG, interfaceName, address);
            host = address;
        }
    }
    const unsigned port = Utils::getConfigUInt(config, Texts::KEY_SCHEDULER_IP_PORT, defaultSchedulerPort);
    if (port == 0 || port > maximumPort)
        throw Poco::InvalidArgumentException(Texts::KEY_SCHEDULER_IP_PORT, std::to_string(port));
    schedulerHost = host;
    schedulerPort = port;

    SchedulerClient& client = SchedulerClient::instance(config, appName, version);
    SchedulerClientListener* listener = mainFrame != nullptr ? &mainFrame->getSchedulerListener() : nullptr;
    if (host.empty())
    {
        MONITOR_WARNING(Texts::NO_SCHEDULER_ADDRESS);
        client.setListener(listener);
        client.stop();
        return;
    }
    client.start(host, port, listener);
}

void QuarnApplication::showSettings()
{
    // The settings dialog is not part of the monitor yet.
}

void QuarnApplication::saveDynamicConfig()
{
    monitorConfig->saveDynamicConfig();
}
} // namespace Quarn::Monitor
