/*
 * Checks how the relay hands client reports to a window that must be updated on the GUI thread.
 * The tests inject a post function and a GUI-thread predicate, so each test decides when posted
 * calls run and which thread the relay believes it is on. Reports made off the GUI thread are
 * stored and applied by a posted call, so the window sees the latest state rather than each
 * report. A report made on the GUI thread is applied at once and drops the stored state.
 */
#include "monitor/SchedulerUpdateRelay.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace Quarn::Monitor
{
namespace
{
// Records what reaches the window, as (connected, slots) pairs.
struct Recorder : SchedulerClientListener
{
    // Not locked: the tests call it only from the thread that runs posted calls.
    void onSchedulerUpdate(const Utils::AgentMap& agents, const Utils::Build::SchedulerInfo& info) override
    {
        reports.emplace_back(true, info.getNumSlotsInCluster());
        agentCounts.push_back(agents.size());
    }
    void onSchedulerDisconnected() override { reports.emplace_back(false, 0); }

    std::vector<std::pair<bool, unsigned>> reports;
    std::vector<size_t> agentCounts;
};

Utils::Build::SchedulerInfo slots(unsigned count)
{
    Utils::Build::SchedulerInfo info;
    info.setNumSlotsInCluster(count);
    return info;
}

// The GUI thread of the test: a queue of posted calls that runs when told.
struct GuiQueue
{
    std::vector<std::function<void()>> calls;
    bool guiThread = false;

    void runAll()
    {
        guiThread = true;
        auto pending = std::move(calls);
        calls.clear();
        for (auto& call : pending)
            call();
        guiThread = false;
    }
};

TEST(SchedulerUpdateRelayTest, ReportsBeforeTheWindowRunsAreCoalescedToTheLatest)
{
    GuiQueue gui;
    Recorder window;
    SchedulerUpdateRelay relay([&](std::function<void()> call) { gui.calls.push_back(std::move(call)); },
                               [&] { return gui.guiThread; }, window);

    Utils::AgentMap agents;
    Utils::addAgentToMap(agents, std::make_shared<Utils::Agent>(Utils::AgentIdentifier()));
    relay.onSchedulerUpdate(Utils::AgentMap(), slots(4));
    relay.onSchedulerDisconnected();
    relay.onSchedulerUpdate(agents, slots(8));
    // Three reports, one post: the later ones replace the stored state instead of posting again.
    EXPECT_EQ(gui.calls.size(), 1u);
    EXPECT_TRUE(window.reports.empty());

    gui.runAll();
    ASSERT_EQ(window.reports.size(), 1u);
    EXPECT_EQ(window.reports[0], std::make_pair(true, 8u));
    EXPECT_EQ(window.agentCounts[0], 1u);

    // Once the window has run, the next report posts a new call.
    relay.onSchedulerDisconnected();
    gui.runAll();
    ASSERT_EQ(window.reports.size(), 2u);
    EXPECT_EQ(window.reports[1], std::make_pair(false, 0u));
}

TEST(SchedulerUpdateRelayTest, AReportOnTheGuiThreadIsAppliedAtOnceAndDropsTheStoredOne)
{
    GuiQueue gui;
    Recorder window;
    SchedulerUpdateRelay relay([&](std::function<void()> call) { gui.calls.push_back(std::move(call)); },
                               [&] { return gui.guiThread; }, window);
    relay.onSchedulerUpdate(Utils::AgentMap(), slots(4));

    gui.guiThread = true; // the client is stopped from the GUI thread
    relay.onSchedulerDisconnected();
    gui.guiThread = false;
    ASSERT_EQ(window.reports.size(), 1u);
    EXPECT_FALSE(window.reports[0].first);

    gui.runAll(); // the stale update posted earlier finds nothing
    EXPECT_EQ(window.reports.size(), 1u);
}

TEST(SchedulerUpdateRelayTest, ReportsFromAnotherThreadAllReachTheWindowAsTheLatestState)
{
    std::mutex mutex;
    std::condition_variable posted;
    std::vector<std::function<void()>> calls;
    Recorder window;
    SchedulerUpdateRelay relay(
        [&](std::function<void()> call)
        {
            std::lock_guard<std::mutex> lock(mutex);
            calls.push_back(std::move(call));
            posted.notify_all();
        },
        [] { return false; }, window);

    // The status thread reports slot counts 1 to 1000; the window may skip some, but what it shows
    // must strictly increase, so an older state never replaces a newer one.
    constexpr unsigned reports = 1000;
    std::thread status(
        [&]
        {
            for (unsigned i = 1; i <= reports; ++i)
                relay.onSchedulerUpdate(Utils::AgentMap(), slots(i));
        });
    // The GUI thread runs the posted calls until it has seen the last report.
    while (window.reports.empty() || window.reports.back().second != reports)
    {
        std::vector<std::function<void()>> pending;
        {
            std::unique_lock<std::mutex> lock(mutex);
            // Blocks until the relay posts, then takes the whole batch so posting is not held up
            // while the calls run.
            posted.wait(lock, [&] { return !calls.empty(); });
            pending.swap(calls);
        }
        for (auto& call : pending)
            call();
    }
    status.join();
    for (size_t i = 1; i < window.reports.size(); ++i)
        EXPECT_LT(window.reports[i - 1].second, window.reports[i].second);
}
} // namespace
} // namespace Quarn::Monitor
