#pragma once

// The monitor's only top-level window: the cluster canvas, a status bar of three
// fields (connection, slots, jobs building), the task-bar icon and the pop-up
// menu with its cache commands. The status client reports to it through a
// relay that carries the reports over to the GUI thread.

#include "monitor/CacheCommandTask.h"
#include "monitor/SchedulerClientListener.h"
#include "monitor/SchedulerClientSendMessage.h"
#include "monitor/SchedulerUpdateRelay.h"

#include <wx/colour.h>
#include <wx/frame.h>
#include <wx/menu.h>

#include <functional>
#include <memory>
#include <string>

namespace Quarn::Monitor
{
class BubblesCanvas;
class QuarnTaskBarIcon;

class MainFrame : public wxFrame, public SchedulerClientListener
{
public:
    MainFrame(const wxString& title, const wxPoint& position, const wxSize& size, bool alwaysOnTop);
    ~MainFrame() override;

    // A new menu for the caller to show and then dispose of.
    wxMenu* createPopupMenu();

    // GUI thread only (the relay carries the status thread's reports over).
    void onSchedulerUpdate(const Utils::AgentMap& agents, const Utils::Build::SchedulerInfo& info) override;
    void onSchedulerDisconnected() override;
    // What the status client is given to report to.
    SchedulerClientListener& getSchedulerListener() { return relay; }

    // Carries out a command of the pop-up menu other than "Show window", as the
    // window's client area and the task-bar icon both route them; false for an
    // identifier that is not such a command.
    bool runMenuCommand(int id);
    void toggleAlwaysOnTop();
    void showSettings();
    void onPurgeCacheToMaxDiskSpace();
    void onPurgeCache();
    void onPurgeCacheAllAgents();
    void onCreateCacheTestData();
    // A confirmed cache command is waiting for the scheduler off the GUI
    // thread; the window shows the busy cursor and a fourth status field
    // saying so, and its cache entries are disabled, until the command's
    // outcome is shown.
    bool isCacheCommandUnderWay() const { return cacheCommand != nullptr; }
    void setStatusText(const std::string& text, int field);
    QuarnTaskBarIcon* getTaskBarIcon() { return taskBarIcon; }
    int getBackgroundMode() const { return backgroundMode; }
    wxColour getTextForeground() const { return textForeground; }
    wxColour getTextBackground() const { return textBackground; }
    BubblesCanvas* getCanvas() { return canvas; }

private:
    using ErrorLines = CacheCommandTask::ErrorLines;

    // Confirms and starts the command, inside the handler's guard; its outcome
    // is shown once the scheduler has answered (finishCacheCommand). Nothing
    // happens while another command is under way.
    void runCacheCommand(const std::string& caption, const std::function<std::string()>& question,
                         SchedulerClientSendMessage::Message message, const char* doneText,
                         const ErrorLines& errors);
    void startCacheCommand(SchedulerClientSendMessage::Message message, const ErrorLines& errors);
    // On the GUI thread once the command's exchange has ended: the success box
    // or the error box, and the window as before.
    void finishCacheCommand();
    void showCommandUnderWay(bool underWay);
    void saveGeometry();

    int backgroundMode = 100; // wxSOLID
    wxColour textForeground;
    wxColour textBackground;
    BubblesCanvas* canvas = nullptr;
    QuarnTaskBarIcon* taskBarIcon = nullptr;
    SchedulerUpdateRelay relay;
    std::unique_ptr<CacheCommandTask> cacheCommand;
    std::string cacheCommandCaption;
    std::string cacheCommandDoneText;
};
} // namespace Quarn::Monitor
