#pragma once

// The fixture of the tests that drive the monitor's main window: a fresh
// configuration in the test program's installation (a scripted scheduler's
// endpoint, the agent's uuid), the window created and shown; closed after the
// test. Also a message box the test answers and the real scheduler.

#include "GuiTestSupport.h"
#include "monitor/MainFrame.h"
#include "monitor/PopupMenuModel.h"
#include "monitor/QuarnApplication.h"
#include "monitor/QuarnTaskBarIcon.h"
#include "support/InstalledTree.h"
#include "support/RunningProgram.h"
#include "support/ScriptedScheduler.h"
#include "utils/DefaultConfigTexts.h"

#include <Poco/File.h>

#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/statusbr.h>
#include <wx/testing.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Quarn::Monitor::Testing
{
using TestSupport::ScriptedScheduler;

// A message box the test answers, recording its text and caption.
class AnswerMessageBox : public wxExpectModalBase<wxMessageDialog, AnswerMessageBox>
{
public:
    AnswerMessageBox(int result, std::vector<std::pair<std::string, std::string>>& boxes)
        : answer(result), seen(&boxes)
    {
    }

protected:
    int OnInvoked(wxMessageDialog* dialog) const override
    {
        seen->emplace_back(dialog->GetMessage().ToStdString(), dialog->GetTitle().ToStdString());
        return answer;
    }

private:
    int answer;
    std::vector<std::pair<std::string, std::string>>* seen;
};

inline QuarnApplication& app()
{
    return QuarnApplication::instance();
}

class MonitorWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!guiEnvironment().wxStarted)
            GTEST_SKIP() << guiEnvironment().skipReason;
        Utils::Build::SchedulerInfo info;
        info.setOnline(true);
        info.setNumSlotsInCluster(12);
        info.setNumJobsRunningInCluster(3);
        scheduler.setClusterInfo(info);
        scheduler.setAgentsList(Utils::AgentMap(), info);
        configDirectory = guiEnvironment().tree->path("var/opt/Quarn/config") + "/";
        // A fresh start: no geometry from an earlier test.
        Poco::File(configDirectory).createDirectories();
        Poco::File dynamic(configDirectory + "quarn-monitor.dynamic.xml");
        if (dynamic.exists())
            dynamic.remove();
        writeConfig("quarn-common.xml", std::string("<cluster_secret_key>") +
                                            Utils::DEFAULT_CLUSTER_SECRET_KEY +
                                            "</cluster_secret_key><logging><level>debug</level></logging>");
        writeConfig("quarn-monitor.xml", "<scheduler><ip_address>127.0.0.1</ip_address><ip_port>" +
                                             std::to_string(scheduler.port()) +
                                             "</ip_port></scheduler><cache><test_data><enabled>true</enabled>"
                                             "</test_data></cache>" +
                                             extraMonitorConfig);
        writeConfig("quarn-agent.dynamic.xml",
                    std::string("<agent><uuid>") + guiAgentUuid + "</uuid></agent>");
        app().setExecutableDirectory(configDirectory);
        app().loadConfiguration();
        frame = app().createMainFrame();
        createdRect = frame->GetRect();
        ASSERT_TRUE(pumpUntil([&] { return frame->IsShownOnScreen() && !windowId(title()).empty(); }));
    }

    void TearDown() override
    {
        if (!guiEnvironment().wxStarted)
            return;
        closeFrame();
    }

    void closeFrame()
    {
        if (app().getMainFrame() == nullptr)
            return;
        app().getMainFrame()->Close(true);
        ASSERT_TRUE(pumpUntil([] { return app().getMainFrame() == nullptr; }));
        frame = nullptr;
    }

    void writeConfig(const std::string& name, const std::string& body)
    {
        TestSupport::writeTextFile(configDirectory + name,
                                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<config>" + body +
                                       "</config>\n");
    }

    static std::string title() { return "Quarn Build Monitor"; }

    std::string status(int field) const { return frame->GetStatusBar()->GetStatusText(field).ToStdString(); }

    void connect()
    {
        app().startSchedulerClient();
        ASSERT_TRUE(pumpUntil([&] { return status(0) == "Connected" && status(1) == "12 slots"; }));
    }

    // The enabled state of each command of a freshly built pop-up menu.
    std::map<int, bool> menuEnabled()
    {
        std::unique_ptr<wxMenu> menu(frame->createPopupMenu());
        std::map<int, bool> enabled;
        for (int id : {ID_SHOW_WINDOW, ID_ALWAYS_ON_TOP, ID_SETTINGS, ID_PURGE_CACHE_TO_MAX_DISK_SPACE,
                       ID_PURGE_CACHE, ID_PURGE_CACHE_ALL_AGENTS, ID_CREATE_CACHE_TEST_DATA, ID_EXIT})
        {
            wxMenuItem* item = menu->FindItem(id);
            if (item != nullptr)
                enabled[id] = item->IsEnabled();
        }
        return enabled;
    }

    // Runs a cache command's handler, then lets the GUI run until the
    // command's outcome has been shown (the exchange runs off the GUI thread).
    void runCommand(const std::function<void()>& handler)
    {
        handler();
        ASSERT_TRUE(pumpUntil([&] { return !frame->isCacheCommandUnderWay(); }, std::chrono::seconds(90)));
    }

    // Sends a menu command as the task-bar icon's menu would.
    void chooseInIconMenu(int id)
    {
        wxCommandEvent event(wxEVT_MENU, id);
        frame->getTaskBarIcon()->ProcessEvent(event);
    }

    ScriptedScheduler scheduler;
    std::string configDirectory;
    std::string extraMonitorConfig;
    MainFrame* frame = nullptr;
    wxRect createdRect;
};

// The real scheduler, started as a user would start it, in the test's
// installation; stopped with SIGTERM at the end.
class LiveScheduler
{
public:
    LiveScheduler()
        : port(TestSupport::unusedLocalPort()),
          program(QUARN_SCHEDULER_PROGRAM, guiEnvironment().tree->root(),
                  {{"QUARN_PLATFORM_ROOT", guiEnvironment().tree->root()},
                   {"QUARN_SCHEDULER_ADDRESS", "127.0.0.1"},
                   {"QUARN_SCHEDULER_PORT", std::to_string(port)},
                   {"QUARN_LOG_LEVEL", "debug"}})
    {
    }
    // Its console log so far.
    std::string log() const { return program.log(); }

    unsigned port;
    TestSupport::RunningProgram program;
};

} // namespace Quarn::Monitor::Testing
