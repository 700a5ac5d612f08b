#include "MonitorWindowFixture.h"
#include "monitor/BubblesCanvas.h"
#include "monitor/MainFrame.h"
#include "monitor/PopupMenuModel.h"
#include "monitor/QuarnTaskBarIcon.h"
#include "monitor/SchedulerClient.h"
#include "support/SilentScheduler.h"
#include "support/TextAndWaits.h"

#include <Poco/AutoPtr.h>
#include <Poco/Net/DNS.h>
#include <Poco/Util/XMLConfiguration.h>

#include <wx/display.h>
#include <wx/testing.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <memory>

namespace Quarn::Monitor
{
namespace
{
using namespace Testing;

TEST_F(MonitorWindowTest, TheStatusBarFollowsTheScheduler)
{
    EXPECT_EQ(status(0), "Disconnected");
    EXPECT_EQ(status(1), "- slots");
    EXPECT_EQ(status(2), "- Jobs building");
    // The default geometry asked for: 500 x 350, centred in the display's
    // client area (where the window manager then puts it is its own choice).
    const wxRect area = wxDisplay(0u).GetClientArea();
    EXPECT_EQ(createdRect, wxRect((area.GetWidth() - 500) / 2, (area.GetHeight() - 350) / 2, 500, 350));
    saveScreenshot("status-at-start");

    connect();
    EXPECT_EQ(status(2), "3 jobs building");
    saveScreenshot("status-connected");

    scheduler.restart();
    Utils::Build::SchedulerInfo info;
    info.setOnline(true);
    info.setNumSlotsInCluster(20);
    scheduler.setAgentsList(Utils::AgentMap(), info);
    ASSERT_TRUE(pumpUntil([&] { return status(1) == "20 slots"; }));
    EXPECT_EQ(scheduler.connections(), 2u);

    scheduler.restart(); // stays down while the test looks
    scheduler.setConnectStatus(3, "Not a valid cluster_secret_key");
    ASSERT_TRUE(pumpUntil([&] { return status(0) == "Disconnected"; }));
    EXPECT_EQ(status(1), "- slots");
    EXPECT_EQ(status(2), "- jobs building");
    saveScreenshot("status-disconnected");
}

TEST_F(MonitorWindowTest, ThePopupMenuEnablesTheCacheCommandsWhileTheSchedulerIsOnline)
{
    const std::map<int, bool> offline = menuEnabled();
    ASSERT_EQ(offline.size(), 8u) << "the test-data entry is configured";
    for (int id : {ID_SHOW_WINDOW, ID_ALWAYS_ON_TOP, ID_SETTINGS, ID_EXIT})
        EXPECT_TRUE(offline.at(id)) << id;
    for (int id : {ID_PURGE_CACHE_TO_MAX_DISK_SPACE, ID_PURGE_CACHE, ID_PURGE_CACHE_ALL_AGENTS,
                   ID_CREATE_CACHE_TEST_DATA})
        EXPECT_FALSE(offline.at(id)) << id;

    connect();
    for (const auto& [id, enabled] : menuEnabled())
        EXPECT_TRUE(enabled) << id;

    std::unique_ptr<wxMenu> menu(frame->createPopupMenu());
    EXPECT_FALSE(menu->FindItem(ID_ALWAYS_ON_TOP)->IsChecked());
    EXPECT_EQ(menu->FindItem(ID_PURGE_CACHE_ALL_AGENTS)->GetItemLabel().ToStdString(),
              "Purge all Cache on &all Agents");
}

TEST_F(MonitorWindowTest, ACacheCommandConfirmedByTheUserReachesTheScheduler)
{
    connect();
    std::vector<std::pair<std::string, std::string>> boxes;
    wxTEST_DIALOG(runCommand([&] { frame->onPurgeCache(); }), AnswerMessageBox(wxID_YES, boxes),
                  AnswerMessageBox(wxID_OK, boxes));

    const auto operations = scheduler.cacheOperations();
    ASSERT_EQ(operations.size(), 1u);
    EXPECT_EQ(operations[0].getCacheOperationId(), 2);
    EXPECT_EQ(operations[0].getAgentUuid(), guiAgentUuid);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].first, "Are you sure you want to completely purge the Cache for this Agent?");
    EXPECT_EQ(boxes[1].first, "Cache purge is being processed by the Agent...");
    EXPECT_EQ(boxes[0].second, boxes[1].second);

    // Declined: nothing is sent.
    boxes.clear();
    wxTEST_DIALOG(frame->onPurgeCacheAllAgents(), AnswerMessageBox(wxID_NO, boxes));
    wxTEST_DIALOG(frame->onPurgeCacheAllAgents(), AnswerMessageBox(wxID_CANCEL, boxes));
    EXPECT_EQ(scheduler.cacheOperations().size(), 1u);

    // From the task-bar icon's menu, with the configured disk space in the question.
    boxes.clear();
    wxTEST_DIALOG(runCommand([&] { chooseInIconMenu(ID_PURGE_CACHE_TO_MAX_DISK_SPACE); }),
                  AnswerMessageBox(wxID_YES, boxes), AnswerMessageBox(wxID_OK, boxes));
    ASSERT_EQ(scheduler.cacheOperations().size(), 2u);
    EXPECT_EQ(scheduler.cacheOperations()[1].getCacheOperationId(), 3);
    EXPECT_EQ(boxes[0].first,
              "Are you sure you want to purge Cache for this Agent to meet max disk space of 500 MBytes?");

    // Refused by the scheduler: its error box, no success box.
    boxes.clear();
    scheduler.setCacheOperationStatus(1, "Agent not currently registered within the Cluster");
    wxTEST_DIALOG(runCommand([&] { frame->onCreateCacheTestData(); }), AnswerMessageBox(wxID_YES, boxes),
                  AnswerMessageBox(wxID_OK, boxes));
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].first, "Error : Agent not currently registered within the Cluster");
    EXPECT_EQ(scheduler.cacheOperations().back().getCacheOperationId(), 5);
}

TEST_F(MonitorWindowTest, AlwaysOnTopIsTheWindowManagersKeepAboveAndKeepsTheGeometry)
{
    const std::string id = windowId(title());
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(windowState(id).find("_NET_WM_STATE_ABOVE"), std::string::npos);
    // The geometry once the window manager has placed the window.
    ASSERT_TRUE(pumpUntil([&] { return frame->GetSize() == wxSize(500, 350); }));
    pumpFor(std::chrono::milliseconds(200));
    const wxRect before = frame->GetRect();

    chooseInIconMenu(ID_ALWAYS_ON_TOP);
    EXPECT_TRUE(pumpUntil([&] { return windowState(id).find("_NET_WM_STATE_ABOVE") != std::string::npos; }));
    EXPECT_TRUE(frame->getTaskBarIcon()->isAlwaysOnTop());
    std::unique_ptr<wxMenu> menu(frame->createPopupMenu());
    EXPECT_TRUE(menu->FindItem(ID_ALWAYS_ON_TOP)->IsChecked());
    pumpUntil([] { return false; }, std::chrono::seconds(0));
    EXPECT_EQ(frame->GetRect(), before);
    saveScreenshot("always-on-top");

    // The same command from the window's own pop-up menu.
    wxCommandEvent event(wxEVT_MENU, ID_ALWAYS_ON_TOP);
    frame->getCanvas()->ProcessWindowEvent(event);
    EXPECT_TRUE(pumpUntil([&] { return windowState(id).find("_NET_WM_STATE_ABOVE") == std::string::npos; }));
    EXPECT_EQ(frame->GetRect(), before);
}

TEST_F(MonitorWindowTest, TheIconTogglesTheWindow)
{
    const std::string id = windowId(title());
    QuarnTaskBarIcon* icon = frame->getTaskBarIcon();
    wxTaskBarIconEvent doubleClick(wxEVT_TASKBAR_LEFT_DCLICK, icon);

    icon->ProcessEvent(doubleClick);
    EXPECT_TRUE(pumpUntil([&] { return windowState(id).find("_NET_WM_STATE_HIDDEN") != std::string::npos; }));
    EXPECT_TRUE(icon->isWindowIconized());
    saveScreenshot("icon-minimised");

    icon->ProcessEvent(doubleClick);
    EXPECT_TRUE(pumpUntil([&] { return windowState(id).find("_NET_WM_STATE_HIDDEN") == std::string::npos; }));
    EXPECT_FALSE(icon->isWindowIconized());

    // "Show Quarn Monitor window" in the icon's menu does the same; in the
    // window's own menu it does nothing.
    wxCommandEvent show(wxEVT_MENU, ID_SHOW_WINDOW);
    frame->getCanvas()->ProcessWindowEvent(show);
    EXPECT_FALSE(icon->isWindowIconized());
    chooseInIconMenu(ID_SHOW_WINDOW);
    EXPECT_TRUE(pumpUntil([&] { return windowState(id).find("_NET_WM_STATE_HIDDEN") != std::string::npos; }));
    chooseInIconMenu(ID_SHOW_WINDOW);
    EXPECT_TRUE(pumpUntil([&] { return windowState(id).find("_NET_WM_STATE_HIDDEN") == std::string::npos; }));
}

TEST_F(MonitorWindowTest, ClosingWritesTheGeometryThatTheNextStartUses)
{
    connect();
    frame->SetSize(wxRect(120, 90, 640, 420));
    chooseInIconMenu(ID_ALWAYS_ON_TOP);
    ASSERT_TRUE(pumpUntil([&] { return frame->GetSize() == wxSize(640, 420); }));
    const wxPoint position = frame->GetPosition();

    chooseInIconMenu(ID_EXIT);
    ASSERT_TRUE(pumpUntil([] { return app().getMainFrame() == nullptr; }));
    frame = nullptr;
    EXPECT_TRUE(scheduler.waitFor([&] { return scheduler.subscribers() == 0; }))
        << "the status client was stopped";
    Poco::AutoPtr<Poco::Util::XMLConfiguration> saved =
        new Poco::Util::XMLConfiguration(configDirectory + "quarn-monitor.dynamic.xml");
    EXPECT_EQ(saved->getInt("window_position.left"), position.x);
    EXPECT_EQ(saved->getInt("window_position.top"), position.y);
    EXPECT_EQ(saved->getInt("window_size.width"), 640);
    EXPECT_EQ(saved->getInt("window_size.height"), 420);
    EXPECT_TRUE(saved->getBool("window_position.always_on_top"));

    app().loadConfiguration();
    frame = app().createMainFrame();
    EXPECT_EQ(frame->GetRect(), wxRect(position, wxSize(640, 420)));
    ASSERT_TRUE(pumpUntil([&] { return frame->IsShownOnScreen() && !windowId(title()).empty(); }));
    EXPECT_TRUE(frame->getTaskBarIcon()->isAlwaysOnTop());
    EXPECT_TRUE(pumpUntil(
        [&] { return windowState(windowId(title())).find("_NET_WM_STATE_ABOVE") != std::string::npos; }));
    saveScreenshot("next-start");
}
TEST_F(MonitorWindowTest, TheWindowFollowsALiveSchedulerAndItsCacheCommandsReachIt)
{
    LiveScheduler live;
    writeConfig("quarn-monitor.xml", "<scheduler><ip_address>127.0.0.1</ip_address><ip_port>" +
                                         std::to_string(live.port) + "</ip_port></scheduler>");
    app().loadConfiguration();
    frame->SetTitle(title());
    app().startSchedulerClient();
    ASSERT_TRUE(pumpUntil([&] { return status(0) == "Connected"; }, std::chrono::seconds(60))) << live.log();
    EXPECT_NE(status(1).find(" slots"), std::string::npos);
    EXPECT_NE(status(1), "- slots");
    saveScreenshot("live-scheduler-connected");

    std::vector<std::pair<std::string, std::string>> boxes;
    wxTEST_DIALOG(runCommand([&] { frame->onPurgeCacheAllAgents(); }), AnswerMessageBox(wxID_YES, boxes),
                  AnswerMessageBox(wxID_OK, boxes));
    ASSERT_EQ(boxes.size(), 2u) << "the scheduler answered the command";
    // The scheduler logged it before it answered; its console reaches the log a moment later.
    const std::string received = "Received CacheOperation request 'Purge Cache for Cluster' from Agent '" +
                                 std::string(guiAgentUuid) + "'";
    EXPECT_TRUE(TestSupport::waitFor([&] { return live.log().find(received) != std::string::npos; }, 60))
        << live.log();
}

// A scheduler that accepts the command's connection and never answers: the
// window goes on drawing and answering while the command waits, shows that one
// is under way, and shows the error box once the exchange's bound (10 s) ran out.
// The window learns that the command ended only when it runs its events; each
// check that lets it run them is followed by a look whether the command still
// waits. On a machine so busy that the bound ran out before the checks were
// done, the round proves nothing of the waiting window: it ends with its error
// box and the command is sent again, until a round's checks all fall within
// the wait.
TEST_F(MonitorWindowTest, ACacheCommandThatGetsNoAnswerLeavesTheWindowResponsiveAndEndsInTheErrorBox)
{
    TestSupport::SilentScheduler silent;
    app().setSchedulerHost("127.0.0.1");
    app().setSchedulerPort(silent.port());
    constexpr size_t kRounds = 5;
    std::vector<std::pair<std::string, std::string>> boxes;
    auto started = std::chrono::steady_clock::now();
    // True when every check ran while the command waited; returns once the
    // command ended.
    const auto whileTheCommandWaits = [&](size_t connection)
    {
        started = std::chrono::steady_clock::now();
        frame->onPurgeCache();
        EXPECT_TRUE(frame->isCacheCommandUnderWay());
        EXPECT_TRUE(frame->GetCursor().IsOk()) << "the busy cursor";
        EXPECT_EQ(status(3), "Cache command sent");
        EXPECT_TRUE(pumpUntil([&] { return silent.connections() == connection; }));
        if (!frame->isCacheCommandUnderWay())
            return false; // ended, in its error box, before the checks were done

        // A call posted to the window runs while the command still waits.
        bool answered = false;
        bool underWayWhenAnswered = false;
        frame->CallAfter(
            [&]
            {
                answered = true;
                underWayWhenAnswered = frame->isCacheCommandUnderWay();
            });
        EXPECT_TRUE(pumpUntil([&] { return answered; }));
        if (!frame->isCacheCommandUnderWay())
            return false; // ended, in its error box, before the checks were done
        EXPECT_TRUE(underWayWhenAnswered);

        // The canvas repaints.
        int paints = 0;
        const auto countPaint = [&](wxPaintEvent& event)
        {
            ++paints;
            event.Skip();
        };
        frame->getCanvas()->Bind(wxEVT_PAINT, countPaint);
        frame->getCanvas()->Refresh();
        EXPECT_TRUE(pumpUntil([&] { return paints > 0; }));
        frame->getCanvas()->Unbind(wxEVT_PAINT, countPaint);
        if (!frame->isCacheCommandUnderWay())
            return false; // ended, in its error box, before the checks were done

        // The menu answers: the cache entries are disabled, another command
        // starts nothing (no confirmation box), the other entries work. None of
        // this runs the window's events.
        for (const auto& [id, enabled] : menuEnabled())
        {
            const bool cacheEntry = id >= ID_PURGE_CACHE_TO_MAX_DISK_SPACE && id <= ID_CREATE_CACHE_TEST_DATA;
            EXPECT_EQ(enabled, !cacheEntry) << id;
        }
        frame->onPurgeCacheAllAgents();
        chooseInIconMenu(ID_ALWAYS_ON_TOP);
        EXPECT_TRUE(frame->getTaskBarIcon()->isAlwaysOnTop());
        chooseInIconMenu(ID_ALWAYS_ON_TOP);
        EXPECT_TRUE(frame->isCacheCommandUnderWay());
        saveScreenshot("cache-command-under-way");
        const bool waitedThroughout = frame->isCacheCommandUnderWay();
        EXPECT_TRUE(pumpUntil([&] { return !frame->isCacheCommandUnderWay(); }, std::chrono::seconds(90)));
        return waitedThroughout;
    };

    bool checkedWhileWaiting = false;
    size_t rounds = 0;
    while (!checkedWhileWaiting && rounds < kRounds)
    {
        ++rounds;
        boxes.clear();
        wxTEST_DIALOG(checkedWhileWaiting = whileTheCommandWaits(rounds), AnswerMessageBox(wxID_YES, boxes),
                      AnswerMessageBox(wxID_OK, boxes));
        ASSERT_FALSE(frame->isCacheCommandUnderWay());
        // Every round ends as the command does: after the bound, in the error box.
        EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(9950));
        ASSERT_EQ(boxes.size(), 2u);
        EXPECT_EQ(boxes[1].first, "Error : The Scheduler at '127.0.0.1:" + std::to_string(silent.port()) +
                                      "' did not answer within 10 secs");
        EXPECT_EQ(boxes[1].second, "Cache Purging For Agent " + Poco::Net::DNS::hostName());
        EXPECT_EQ(silent.connections(), rounds);
        EXPECT_FALSE(frame->GetCursor().IsOk());
        EXPECT_EQ(frame->GetStatusBar()->GetFieldsCount(), 3);
    }
    EXPECT_TRUE(checkedWhileWaiting) << "the bound ran out before the checks were done in each of " << kRounds
                                     << " rounds";
}

// Lets a stopped program go on when the test ends, whatever happened.
class ContinueAtEnd
{
public:
    explicit ContinueAtEnd(TestSupport::RunningProgram& stopped) : program(stopped) {}
    ~ContinueAtEnd() { program.resume(); }
    ContinueAtEnd(const ContinueAtEnd&) = delete;
    ContinueAtEnd& operator=(const ContinueAtEnd&) = delete;

private:
    TestSupport::RunningProgram& program;
};

// A real scheduler stopped with SIGSTOP accepts connections and answers
// nothing: after the status client's silence bound the window shows
// "Disconnected"; once the scheduler goes on, "Connected" again.
TEST_F(MonitorWindowTest, AHungSchedulerShowsDisconnectedAndTheWindowConnectsAgainOnceItAnswers)
{
    LiveScheduler live;
    writeConfig("quarn-monitor.xml", "<scheduler><ip_address>127.0.0.1</ip_address><ip_port>" +
                                         std::to_string(live.port) + "</ip_port></scheduler>");
    app().loadConfiguration();
    SchedulerClient& client =
        SchedulerClient::instance(app().getConfig(), app().getAppName(), app().getVersion());
    const Poco::Timespan usualBound = client.getSilenceBound();
    struct RestoreBound
    {
        SchedulerClient& client;
        Poco::Timespan bound;
        ~RestoreBound() { client.setSilenceBound(bound); }
    } restore{client, usualBound};
    client.setSilenceBound(Poco::Timespan(3, 0));
    app().startSchedulerClient();
    ASSERT_TRUE(pumpUntil([&] { return status(0) == "Connected"; }, std::chrono::seconds(60))) << live.log();

    live.program.suspend();
    ContinueAtEnd continueAtEnd(live.program);
    EXPECT_TRUE(pumpUntil([&] { return status(0) == "Disconnected"; }, std::chrono::seconds(60)));
    EXPECT_EQ(status(1), "- slots");
    saveScreenshot("hung-scheduler-disconnected");

    live.program.resume();
    EXPECT_TRUE(pumpUntil([&] { return status(0) == "Connected"; }, std::chrono::seconds(60))) << live.log();
    saveScreenshot("hung-scheduler-connected-again");
}
} // namespace
} // namespace Quarn::Monitor
