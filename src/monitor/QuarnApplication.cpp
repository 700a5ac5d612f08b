/*
 * Runs the monitor as a wx application with two ways in. runWithoutWindow parses the command line
 * before the toolkit starts and, when update options are given, loads the configuration, sets up
 * logging and applies the updates without a window. Otherwise OnInit runs start-up in this order:
 * configuration, logging, main frame, scheduler status client, then the wait for the agent's uuid.
 * showSettings repeats the configuration, client and wait steps after the dialog changes settings.
 * The constructor sets a static pointer to the object, and the destructor tears down the uuid
 * wait, the status client and the configuration, in that order.
 */
#include "monitor/QuarnApplication.h"

#include "monitor/MainFrame.h"
#include "monitor/MonitorTexts.h"
#include "monitor/SchedulerClient.h"
#include "monitor/SettingsManager.h"
#include "utils/Config.h"
#include "utils/Logging.h"
#include "utils/ProgramLogging.h"
#include "utils/ProgramTexts.h"
#include "utils/ProgramVersion.h"
#include "utils/ServiceEndpoint.h"

#include <Poco/Bugcheck.h>
#include <Poco/Exception.h>
#include <Poco/Format.h>
#include <Poco/Net/Net.h>
#include <Poco/Path.h>

#include <wx/display.h>
#include <wx/msgout.h>
#include <wx/stdpaths.h>

#include <exception>
#include <iostream>
#include <map>

namespace Quarn::Monitor
{
// Set by the constructor and cleared by the destructor only while it still points at that object;
// instance() checks that it is non-null.
QuarnApplication* QuarnApplication::_pInstance = nullptr;

namespace
{
// Window geometry used when the configuration has no window keys; also the basis for centring the
// window on the display.
constexpr int defaultWidth = 500;
constexpr int defaultHeight = 350;

// The option table keeps the pointer from c_str(), so each help string must live as long as the
// program; the static map holds them. It is keyed by the pointer, and a repeated call finds the
// existing entry, because emplace keeps it and returns it.
const std::string& optionHelp(const char* text)
{
    static std::map<const char*, std::string> texts;
    auto inserted = texts.emplace(text, std::string(text) + Texts::HELP_SET_EXAMPLE);
    return inserted.first->second;
}

// An option that is absent gives the empty string, and runWithoutWindow treats empty as "no
// update".
std::string foundText(const wxCmdLineParser& parser, const char* name)
{
    wxString value;
    return parser.Found(name, &value) ? value.ToStdString() : std::string();
}
} // namespace

QuarnApplication::QuarnApplication()
    : appName(Texts::APP_NAME), productName(Utils::ProgramTexts::kProductName),
      version(Utils::programVersion())
{
    _pInstance = this;
    // Initialised once here, before the scheduler client opens any socket.
    Poco::Net::initializeNetwork();
}

QuarnApplication::~QuarnApplication()
{
    // The wait is ended first so that it posts no more uuids. The status client is deleted before
    // monitorConfig because it keeps a reference to the configuration and its destructor joins the
    // status thread.
    agentUuidWatch.reset();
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

// Uses the same option table and handler that wx uses for OnInit, but parses by hand so that usage
// and errors reach stdout or stderr without a display. With Parse(false) the parser does not show
// the usage itself: -1 means help was requested, and any other non-zero value means the arguments
// were refused.
std::optional<int> QuarnApplication::runWithoutWindow(int argumentCount, char** arguments)
{
    wxCmdLineParser parser(argumentCount, arguments);
    OnInitCmdLine(parser);
    // The parser reports its errors through the message output, which would
    // otherwise be the toolkit's.
    wxMessageOutputStderr errorOutput;
    wxMessageOutput* const toolkitOutput = wxMessageOutput::Set(&errorOutput);
    const int parsed = parser.Parse(false);
    // The previous output is restored so that later toolkit messages go where they went before.
    wxMessageOutput::Set(toolkitOutput);
    if (parsed == -1)
    {
        std::cout << parser.GetUsageString() << std::flush;
        return 0;
    }
    if (parsed != 0)
    {
        std::cerr << parser.GetUsageString() << std::flush;
        return refusedStartExitCode;
    }
    OnCmdLineParsed(parser);
    // Without update options, nothing is done here and the caller goes on to show the window.
    if (updateTexts.empty())
        return std::nullopt;
    try
    {
        loadConfiguration();
        setupLogging();
        logStartUp();
        // Only SaveFailed gives exit code 1; every other update result gives 0.
        return updateConfigFiles() == ConfigUpdateResult::SaveFailed ? 1 : 0;
    }
    catch (...)
    {
        reportError(Texts::ON_INIT_ERROR, Texts::ON_INIT_UNKNOWN_ERROR);
    }
    return refusedStartExitCode;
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
    // Only '-' starts an option.
    parser.SetSwitchChars("-");
}

// Records the update texts and the show-settings switch for later use; it always returns true so
// that start-up continues.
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
        // The base OnInit runs the command-line parse through OnInitCmdLine and OnCmdLineParsed;
        // false ends the application.
        if (!wxApp::OnInit())
            return false;
        return runStartUp();
    }
    catch (...)
    {
        // Any exception from start-up is logged and stops the application instead of propagating
        // out of OnInit.
        reportError(Texts::ON_INIT_ERROR, Texts::ON_INIT_UNKNOWN_ERROR);
    }
    return false;
}

bool QuarnApplication::runStartUp()
{
    loadConfiguration();
    setupLogging();
    logStartUp();
    // The uuid counts as missing only when the agent component is installed. If the uuid is still
    // pending, it is not logged here; the wait logs it if it ends without a uuid.
    const bool agentUuidMissing =
        installPaths.isComponentSelected(Utils::InstallPaths::COMPONENT_AGENT) && getAgentUuid().empty();
    if (agentUuidMissing && !monitorConfig->agentUuidPending())
        QUARN_LOG_INFO(Texts::AGENT_UUID_MISSING, monitorConfig->getAgentDynamicConfigPath());
    // The frame is created before the client so that the client gets the frame's listener; without
    // a frame the client reports to nobody.
    createMainFrame();
    startSchedulerClient();
    watchForAgentUuid(agentUuidMissing);
    if (showSettingsAtStart)
        showSettings();
    return true;
}

void QuarnApplication::logStartUp()
{
    Utils::logStartupLine(Poco::Message::PRIO_INFORMATION, appName, Utils::ProgramTexts::kBuiltOnMonitor);
}

// Rethrows the exception that is currently being handled, so it may be called only from inside a
// catch block. Poco and unknown exceptions are logged and also printed to stdout.
void QuarnApplication::reportError(const char* format, const char* unknownText)
{
    try
    {
        throw;
    }
    catch (const Poco::Exception& e)
    {
        QUARN_LOG_ERROR(format, e.displayText());
        std::cout << Poco::format(format, e.displayText()) << std::endl;
    }
    catch (const std::exception& e)
    {
        QUARN_LOG_ERROR(format, std::string(e.what()));
    }
    catch (...)
    {
        QUARN_LOG_ERROR(unknownText);
        std::cout << unknownText << std::endl;
    }
}

int QuarnApplication::OnExit()
{
    QUARN_LOG_ERROR(Texts::EXITING, appName);
    return wxApp::OnExit();
}

void QuarnApplication::OnUnhandledException()
{
    QUARN_LOG_ERROR(Texts::UNHANDLED_EXCEPTION);
}

bool QuarnApplication::OnExceptionInMainLoop()
{
    reportError(Texts::MAIN_LOOP_ERROR, Texts::MAIN_LOOP_UNKNOWN_ERROR);
    // The exception is logged and the application exits; returning false tells wx not to continue
    // the main loop.
    wxExit();
    return false;
}

void QuarnApplication::loadConfiguration()
{
    // The status thread reads the configuration when it connects: it must not
    // run while the layers are replaced.
    if (SchedulerClient::hasInstance())
        SchedulerClient::instance().stop();
    agentUuidWatch.reset();
    // The configuration object is created once and is loaded again in place on later calls.
    if (!monitorConfig)
        monitorConfig = std::make_unique<MonitorConfig>(appName, installPaths);
    std::string directory = executableDirectory;
    // Without an override, the directory is the executable path's parent, for example the
    // directory that holds the binary.
    if (directory.empty())
        directory = Poco::Path(wxStandardPaths::Get().GetExecutablePath().ToStdString()).parent().toString();
    monitorConfig->loadConfiguration(directory);
}

void QuarnApplication::watchForAgentUuid(bool reportMissing)
{
    agentUuidWatch.reset();
    if (!monitorConfig->agentUuidPending())
        return;
    // Each wait gets a new number. The watcher's callback runs off the GUI thread, and CallAfter
    // moves the handling onto the GUI thread together with that number.
    const unsigned watch = ++agentUuidWatches;
    agentUuidWatch = std::make_unique<AgentUuidWatch>(
        monitorConfig->getAgentDynamicConfigPath(), [this, watch, reportMissing](const std::string& uuid)
        { CallAfter([this, watch, reportMissing, uuid] { takeAgentUuid(watch, uuid, reportMissing); }); });
}

void QuarnApplication::takeAgentUuid(unsigned watch, const std::string& uuid, bool reportMissing)
{
    // Drops reports from replaced or ended waits. Example: wait 1 is replaced by a reload, which
    // makes the counter 2; a late report tagged 1 does not match 2 and is ignored. A wait that was
    // reset without being replaced is caught by the null check.
    if (watch != agentUuidWatches || !agentUuidWatch)
        return;
    agentUuidWatch.reset();
    // An empty uuid means the wait ended without finding one.
    if (!uuid.empty())
        monitorConfig->setAgentUuid(uuid);
    else if (reportMissing)
        QUARN_LOG_INFO(Texts::AGENT_UUID_MISSING, monitorConfig->getAgentDynamicConfigPath());
}

void QuarnApplication::setupLogging()
{
    // Needs the configuration already loaded, because the logging setup reads getConfig().
    Utils::setupProgramLogging(getConfig(), Utils::programLogFilePath(installPaths, appName, false));
    const std::string files = monitorConfig->describeFilesRead();
    if (files.empty())
        QUARN_LOG_INFO(Texts::NO_CONFIGURATION_FILES_READ);
    else
        QUARN_LOG_INFO(Texts::CONFIGURATION_FILES_READ, files);
    Utils::logSkippedConfigFiles(monitorConfig->getSkippedFiles());
}

ConfigUpdateResult QuarnApplication::updateConfigFiles()
{
    return monitorConfig->updateConfigFiles(updateTexts);
}

MainFrame* QuarnApplication::createMainFrame()
{
    // Only the first display is used. For example, a client area 1920 wide and 1080 high places
    // the window at (710, 365) when no position is configured.
    const wxRect area = wxDisplay(0u).GetClientArea();
    Poco::Util::LayeredConfiguration& config = getConfig();
    const int left = config.getInt(Texts::KEY_WINDOW_LEFT, (area.GetWidth() - defaultWidth) / 2);
    const int top = config.getInt(Texts::KEY_WINDOW_TOP, (area.GetHeight() - defaultHeight) / 2);
    const int width = config.getInt(Texts::KEY_WINDOW_WIDTH, defaultWidth);
    const int height = config.getInt(Texts::KEY_WINDOW_HEIGHT, defaultHeight);
    const bool alwaysOnTop = config.getBool(Texts::KEY_ALWAYS_ON_TOP, false);
    // The frame is a toolkit window, so the pointer here does not own it; mainFrameDestroyed
    // clears it.
    mainFrame = new MainFrame(Texts::FRAME_TITLE, wxPoint(left, top), wxSize(width, height), alwaysOnTop);
    mainFrame->Show(true);
    return mainFrame;
}

void QuarnApplication::mainFrameDestroyed(MainFrame* frame)
{
    // The pointer is cleared only when the destroyed frame is the current one, so a stale frame's
    // destructor leaves a newer frame in place.
    if (mainFrame == frame)
        mainFrame = nullptr;
}

void QuarnApplication::startSchedulerClient()
{
    Poco::Util::LayeredConfiguration& config = getConfig();
    // The configured address; without one the default interface's, else
    // 127.0.0.1: the monitor then stays disconnected until a scheduler answers.
    const Utils::ServiceEndpoint scheduler = Utils::resolveEndpoint(config, Utils::kMonitorSchedulerKeys);
    schedulerHost = scheduler.address;
    schedulerPort = scheduler.port;
    // Created on the first call with this configuration. Later calls return the existing client,
    // and start stops its running thread before connecting to the new address.
    SchedulerClient& client = SchedulerClient::instance(config, appName, version);
    client.start(schedulerHost, schedulerPort,
                 mainFrame != nullptr ? &mainFrame->getSchedulerListener() : nullptr);
}

void QuarnApplication::showSettings()
{
    const int changes =
        SettingsManager::showSettingsDialog(mainFrame, SettingsManager::installedFiles(*monitorConfig));
    // Only changes to the common or monitor settings reload the configuration and restart the
    // client; a change that sets neither bit returns here.
    if ((changes & (SettingsManager::kCommonChanged | SettingsManager::kMonitorChanged)) == 0)
        return;
    loadConfiguration();
    startSchedulerClient();
    // After the dialog, a uuid that is still missing is not logged again.
    watchForAgentUuid(false);
}

void QuarnApplication::saveDynamicConfig()
{
    monitorConfig->saveDynamicConfig();
}
} // namespace Quarn::Monitor
