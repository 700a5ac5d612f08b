#pragma once

// Carries the status client's reports over to the GUI thread. The status thread
// stores its latest report and posts one call; reports that arrive before that
// call runs replace the stored one, so the window only ever applies the latest
// agents list (or the loss of the connection). A report made on the GUI thread
// itself (the client being stopped) is applied at once and drops the stored one.

#include "monitor/SchedulerClientListener.h"

#include <Poco/Mutex.h>

#include <functional>
#include <optional>

namespace Quarn::Monitor
{
class SchedulerUpdateRelay : public SchedulerClientListener
{
public:
    // `post` queues a call for the GUI thread; `onGuiThread` tells whether the
    // caller is the GUI thread; `target` applies the reports (on the GUI thread).
    SchedulerUpdateRelay(std::function<void(std::function<void()>)> postCall,
                         std::function<bool()> isGuiThread, SchedulerClientListener& window);

    void onSchedulerUpdate(const Utils::AgentMap& agents, const Utils::Build::SchedulerInfo& info) override;
    void onSchedulerDisconnected() override;

    // Applies the stored report, if any (the posted call).
    void deliver();

private:
    struct Report
    {
        bool connected = false;
        Utils::AgentMap agents;
        Utils::Build::SchedulerInfo info;
    };

    void store(Report report);
    void apply(const Report& report);

    std::function<void(std::function<void()>)> post;
    std::function<bool()> onGuiThread;
    SchedulerClientListener& target;
    Poco::FastMutex mutex;
    std::optional<Report> pending;
    bool posted = false;
};
} // namespace Quarn::Monitor
