/*
 * Builds the monitor window: a bubble canvas, a status bar, a task-bar icon and a pop-up menu made
 * from a snapshot of the current state. Scheduler reports come through the relay, which moves them
 * onto the GUI thread, and refresh the status fields and the canvas. A cache command runs through
 * runCacheCommand, startCacheCommand and then finishCacheCommand. The user confirms it, a
 * CacheCommandTask talks to the scheduler off the GUI thread, and the task's end is posted back so
 * its outcome can be shown. At most one command exists at a time, held in cacheCommand, and its
 * presence drives the busy cursor and the fourth status field.
 */
#include "monitor/MainFrame.h"

#include "monitor/BubblesCanvas.h"
#include "monitor/MonitorIcons.h"
#include "monitor/MonitorTexts.h"
#include "monitor/PopupMenuModel.h"
#include "monitor/QuarnApplication.h"
#include "monitor/QuarnTaskBarIcon.h"
#include "monitor/SchedulerClient.h"
#include "utils/Config.h"
#include "utils/ConfigKeys.h"
#include "utils/Logging.h"

#include <Poco/Format.h>
#include <Poco/Net/DNS.h>

#include <wx/msgdlg.h>
#include <wx/statusbr.h>
#include <wx/thread.h>

#include <exception>

namespace Quarn::Monitor
{
namespace
{
// Turns the model's entries into real menu items, recursing for submenus; the enabled flag is
// applied after the switch to whichever item was made.
void appendEntries(wxMenu& menu, const std::vector<PopupMenuEntry>& entries)
{
    for (const PopupMenuEntry& entry : entries)
    {
        wxMenuItem* item = nullptr;
        switch (entry.kind)
        {
        case PopupMenuEntry::Kind::Normal:
            item = menu.Append(entry.id, entry.label);
            break;
        case PopupMenuEntry::Kind::Check:
            item = menu.AppendCheckItem(entry.id, entry.label);
            item->Check(entry.checked);
            break;
        case PopupMenuEntry::Kind::Separator:
            menu.AppendSeparator();
            break;
        case PopupMenuEntry::Kind::Submenu:
        {
            // Handed to AppendSubMenu, after which the parent menu owns and deletes it.
            auto* submenu = new wxMenu;
            appendEntries(*submenu, entry.entries);
            item = menu.AppendSubMenu(submenu, entry.label);
            break;
        }
        }
        // A separator leaves item null, so its enabled flag is not applied.
        if (item != nullptr && !entry.enabled)
            item->Enable(false);
    }
}

// Connection, slots, jobs building.
constexpr int statusFields = 3;

// The no-tray warning is given once per process.
bool trayWarningGiven = false;
} // namespace

// The relay is given a way to post a call to the GUI thread (CallAfter), a test for being on that
// thread, and this frame as the listener it forwards to.
MainFrame::MainFrame(const wxString& title, const wxPoint& position, const wxSize& size, bool alwaysOnTop)
    : wxFrame(nullptr, wxID_ANY, title, position, size, wxDEFAULT_FRAME_STYLE | wxTINY_CAPTION),
      relay([this](std::function<void()> call) { CallAfter(std::move(call)); },
            [] { return wxThread::IsMain(); }, *this)
{
    const wxIcon icon = loadIcon(Texts::ICON_QUARN);
    SetIcon(icon);
    // Created even when no tray is available, since the menu and saveGeometry read its
    // always-on-top state.
    taskBarIcon = new QuarnTaskBarIcon(this, alwaysOnTop);
    if (wxTaskBarIcon::IsAvailable())
    {
        taskBarIcon->SetIcon(icon, title);
    }
    else if (!trayWarningGiven)
    {
        // Set before logging, so later frames in the same process skip the warning.
        trayWarningGiven = true;
        QUARN_LOG_WARNING(Texts::NO_TRAY);
    }
    canvas = new BubblesCanvas(this);
    CreateStatusBar(statusFields, wxSTB_DEFAULT_STYLE);
    setStatusText(Texts::STATUS_DISCONNECTED, 0);
    setStatusText(Texts::STATUS_NO_SLOTS, 1);
    // The jobs field starts with its own first-time text; a disconnect later uses the ordinary
    // no-jobs text.
    setStatusText(Texts::STATUS_NO_JOBS_FIRST, 2);
}

MainFrame::~MainFrame()
{
    // Waits for a command still under way (its exchange is bounded); its
    // outcome is not shown any more.
    cacheCommand.reset();
    try
    {
        // Runs before the task-bar icon is deleted below, because it reads the icon's
        // always-on-top state; a Poco failure is logged so the destructor does not throw.
        saveGeometry();
    }
    catch (const Poco::Exception& e)
    {
        QUARN_LOG_ERROR("%s", e.displayText());
    }
    if (SchedulerClient::hasInstance())
    {
        SchedulerClient& client = SchedulerClient::instance();
        // The client is stopped and left without a listener before this frame and its relay go
        // away.
        client.stop();
        client.setListener(nullptr);
    }
    delete taskBarIcon;
    taskBarIcon = nullptr;
    QuarnApplication::instance().mainFrameDestroyed(this);
}

void MainFrame::saveGeometry()
{
    QuarnApplication& app = QuarnApplication::instance();
    Poco::Util::XMLConfiguration* dynamicConfig = app.getDynamicConfig();
    // Without a dynamic configuration nothing is saved.
    if (dynamicConfig == nullptr)
        return;
    const wxPoint position = GetPosition();
    const wxSize size = GetSize();
    dynamicConfig->setInt(Texts::KEY_WINDOW_LEFT, position.x);
    dynamicConfig->setInt(Texts::KEY_WINDOW_TOP, position.y);
    dynamicConfig->setBool(Texts::KEY_ALWAYS_ON_TOP, taskBarIcon->isAlwaysOnTop());
    dynamicConfig->setInt(Texts::KEY_WINDOW_WIDTH, size.GetWidth());
    dynamicConfig->setInt(Texts::KEY_WINDOW_HEIGHT, size.GetHeight());
    app.saveDynamicConfig();
}

wxMenu* MainFrame::createPopupMenu()
{
    QuarnApplication& app = QuarnApplication::instance();
    PopupMenuState state;
    // Reads "online" only when a client instance exists, so the menu can be built before one is
    // created.
    state.schedulerOnline =
        SchedulerClient::hasInstance() && SchedulerClient::instance().getSchedulerInfo().isOnline();
    state.agentInstalled = app.getInstallPaths().isComponentSelected(Utils::InstallPaths::COMPONENT_AGENT);
    state.schedulerInstalled =
        app.getInstallPaths().isComponentSelected(Utils::InstallPaths::COMPONENT_SCHEDULER);
    state.testDataEnabled = Utils::getConfigBool(app.getConfig(), Texts::KEY_TEST_DATA_ENABLED, false);
    state.alwaysOnTop = taskBarIcon->isAlwaysOnTop();
    state.cacheCommandUnderWay = isCacheCommandUnderWay();
    // The caller owns the menu; ClientPanel holds it in a unique_ptr while it is shown.
    auto* menu = new wxMenu;
    appendEntries(*menu, PopupMenuModel::build(state));
    return menu;
}

void MainFrame::setStatusText(const std::string& text, int field)
{
    SetStatusText(text, field);
}

void MainFrame::onSchedulerUpdate(const Utils::AgentMap& agents, const Utils::Build::SchedulerInfo& info)
{
    setStatusText(Texts::STATUS_CONNECTED, 0);
    setStatusText(Poco::format(Texts::STATUS_SLOTS, static_cast<unsigned>(info.getNumSlotsInCluster())), 1);
    setStatusText(Poco::format(Texts::STATUS_JOBS, static_cast<unsigned>(info.getNumJobsRunningInCluster())),
                  2);
    canvas->update(agents, info);
}

void MainFrame::onSchedulerDisconnected()
{
    setStatusText(Texts::STATUS_DISCONNECTED, 0);
    setStatusText(Texts::STATUS_NO_SLOTS, 1);
    setStatusText(Texts::STATUS_NO_JOBS, 2);
    canvas->clear();
}

// ID_SHOW_WINDOW and any other identifier fall to default and return false, so the caller lets the
// event go on.
bool MainFrame::runMenuCommand(int id)
{
    switch (id)
    {
    case ID_ALWAYS_ON_TOP:
        toggleAlwaysOnTop();
        return true;
    case ID_SETTINGS:
        showSettings();
        return true;
    case ID_PURGE_CACHE_TO_MAX_DISK_SPACE:
        onPurgeCacheToMaxDiskSpace();
        return true;
    case ID_PURGE_CACHE:
        onPurgeCache();
        return true;
    case ID_PURGE_CACHE_ALL_AGENTS:
        onPurgeCacheAllAgents();
        return true;
    case ID_CREATE_CACHE_TEST_DATA:
        onCreateCacheTestData();
        return true;
    case ID_EXIT:
        Close();
        return true;
    default:
        return false;
    }
}

void MainFrame::toggleAlwaysOnTop()
{
    taskBarIcon->toggleAlwaysOnTop();
}

void MainFrame::showSettings()
{
    QuarnApplication::instance().showSettings();
}

void MainFrame::onPurgeCacheToMaxDiskSpace()
{
    // The same failure text fills the first two error lines here; only onCreateCacheTestData gives
    // a different second line.
    runCacheCommand(
        Poco::format(Texts::PURGE_TO_MAX_CAPTION, Poco::Net::DNS::hostName()),
        []
        {
            // Read when the question is asked, so the box shows the limit configured at that
            // moment.
            const unsigned maximum = Utils::getConfigUInt(
                QuarnApplication::instance().getConfig(), Utils::ConfigKeys::kCacheMaxFilesDiskSpaceMb,
                Utils::ConfigKeys::kDefaultCacheMaxFilesDiskSpaceMb);
            return Poco::format(Texts::PURGE_TO_MAX_QUESTION, maximum);
        },
        SchedulerClientSendMessage::PurgeCacheOnAgentToMaxDiskSpace, Texts::PURGE_AGENT_DONE,
        {Texts::PURGE_TO_MAX_FAILED, Texts::PURGE_TO_MAX_FAILED, Texts::PURGE_TO_MAX_FAILED_UNKNOWN});
}

void MainFrame::onPurgeCache()
{
    runCacheCommand(Poco::format(Texts::PURGE_CAPTION, Poco::Net::DNS::hostName()),
                    [] { return std::string(Texts::PURGE_QUESTION); },
                    SchedulerClientSendMessage::PurgeCacheOnAgent, Texts::PURGE_AGENT_DONE,
                    {Texts::PURGE_FAILED, Texts::PURGE_FAILED, Texts::PURGE_FAILED_UNKNOWN});
}

void MainFrame::onPurgeCacheAllAgents()
{
    runCacheCommand(Texts::PURGE_ALL_CAPTION, [] { return std::string(Texts::PURGE_ALL_QUESTION); },
                    SchedulerClientSendMessage::PurgeCacheOnAllAgents, Texts::PURGE_AGENTS_DONE,
                    {Texts::PURGE_ALL_FAILED, Texts::PURGE_ALL_FAILED, Texts::PURGE_ALL_FAILED_UNKNOWN});
}

void MainFrame::onCreateCacheTestData()
{
    runCacheCommand(Poco::format(Texts::TEST_DATA_CAPTION, Poco::Net::DNS::hostName()),
                    [] { return std::string(Texts::TEST_DATA_QUESTION); },
                    SchedulerClientSendMessage::CreateCacheTestDataOnAgent, Texts::TEST_DATA_DONE,
                    {Texts::TEST_DATA_FAILED, Texts::TEST_DATA_FAILED_STD, Texts::TEST_DATA_FAILED_UNKNOWN});
}

void MainFrame::runCacheCommand(const std::string& caption, const std::function<std::string()>& question,
                                SchedulerClientSendMessage::Message message, const char* doneText,
                                const ErrorLines& errors)
{
    // Returns silently while another command is under way.
    if (isCacheCommandUnderWay())
        return;
    try
    {
        const long style = wxYES_NO | wxCANCEL | wxICON_QUESTION | wxCENTRE | wxCANCEL_DEFAULT;
        // Cancel is the default button; anything other than Yes, including closing the box, starts
        // nothing.
        if (wxMessageBox(question(), caption, style, this) != wxYES)
            return;
        // Stored before the start because finishCacheCommand reads them once the task ends.
        cacheCommandCaption = caption;
        cacheCommandDoneText = doneText;
        startCacheCommand(message, errors);
    }
    catch (...)
    {
        // Any exception from the question, the box or the start is logged with the command's error
        // lines and not rethrown.
        QUARN_LOG_CURRENT_EXCEPTION(errors);
    }
}

void MainFrame::startCacheCommand(SchedulerClientSendMessage::Message message, const ErrorLines& errors)
{
    QuarnApplication& app = QuarnApplication::instance();
    // Carries the application's configuration, name, version, agent UUID and work-temp path; its
    // last field is left null.
    SchedulerClientSendMessage::Context context{app.getConfig(),
                                                app.getAppName(),
                                                app.getVersion(),
                                                app.getAgentUuid(),
                                                app.getInstallPaths().getInstallDataWorkTempPath(),
                                                nullptr};
    cacheCommand = std::make_unique<CacheCommandTask>(app.getSchedulerHost(), app.getSchedulerPort(),
                                                      std::move(context), message, errors);
    // Shown before starting; the finish is queued with CallAfter, so it runs only after this
    // handler has returned.
    showCommandUnderWay(true);
    // The completion callback may run on another thread, so it only queues finishCacheCommand onto
    // the GUI thread.
    cacheCommand->start([this] { CallAfter([this] { finishCacheCommand(); }); });
}

void MainFrame::finishCacheCommand()
{
    // Ignores a call when no command exists or its task has not finished yet.
    if (!cacheCommand || !cacheCommand->finished())
        return;
    // Copied out before the reset destroys the task.
    const CacheCommandTask::Outcome outcome = cacheCommand->outcome();
    cacheCommand.reset();
    showCommandUnderWay(false);
    // Accepted shows the stored done text under the stored caption; otherwise the task's own error
    // caption and text are shown, and no box at all when that text is empty.
    if (outcome.accepted)
        wxMessageBox(cacheCommandDoneText, cacheCommandCaption, wxOK | wxICON_INFORMATION | wxCENTRE, this);
    else if (!outcome.errorText.empty())
        wxMessageBox(outcome.errorText, outcome.errorCaption, wxOK | wxICON_ERROR | wxCENTRE, this);
}

void MainFrame::showCommandUnderWay(bool underWay)
{
    // wxNullCursor puts back the default cursor on both the frame and the canvas.
    const wxCursor cursor = underWay ? wxCursor(wxCURSOR_ARROWWAIT) : wxNullCursor;
    SetCursor(cursor);
    canvas->SetCursor(cursor);
    // The fourth field takes the room its text needs from the others.
    static const int widthsUnderWay[statusFields + 1] = {-3, -2, -3, -5};
    if (underWay)
    {
        // Negative widths are proportions in wxWidgets: of 13 shares, the fourth field gets 5 and
        // the first three get 3, 2 and 3.
        GetStatusBar()->SetFieldsCount(statusFields + 1, widthsUnderWay);
        setStatusText(Texts::STATUS_CACHE_COMMAND, statusFields);
    }
    else
    {
        // Back to three fields, which drops the command's text.
        GetStatusBar()->SetFieldsCount(statusFields);
    }
}
} // namespace Quarn::Monitor
