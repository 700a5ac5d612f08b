#pragma once

// The monitor's only top-level window: the cluster canvas, a status bar of three
// fields (connection, slots, jobs building), the task-bar icon and the pop-up
// menu with its cache commands. The status client reports to it through a
// relay that carries the reports over to the GUI thread.

#include "monitor/SchedulerClientListener.h"
#include "monitor/SchedulerClientSendMessage.h"
#include "monitor/SchedulerUpdateRelay.h"

#include <wx/colour.h>
#include <wx/frame.h>
#include <wx/menu.h>

#include <functional>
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
    void setStatusText(const std::string& text, int field);
    QuarnTaskBarIcon* getTaskBarIcon() { return taskBarIcon; }
    int getBackgroundMode() const { return backgroundMode; }
    wxColour getTextForeground() const { return textForeground; }
    wxColour getTextBackground() const { return textBackground; }
    BubblesCanvas* getCanvas() { return canvas; }

private:
    struct ErrorLines
    {
        const char* pocoError;
        const char* standardError;
        const char* unknownError;
    };

    // Confirms, sends the command and reports success; every step inside the
    // handler's guard.
    void runCacheCommand(const std::string& caption, const std::function<std::string()>& question,
                         SchedulerClientSendMessage::Message message, const char* doneText,
                         const ErrorLines& errors);
    bool sendCacheCommand(SchedulerClientSendMessage::Message message);
    void saveGeometry();

    int backgroundMode = 100; // wxSOLID
    wxColour textForeground;
    wxColour textBackground;
    BubblesCanvas* canvas = nullptr;
    QuarnTaskBarIcon* taskBarIcon = nullptr;
    SchedulerUpdateRelay relay;
};
} // namespace Quarn::Monitor
