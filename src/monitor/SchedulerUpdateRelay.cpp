/*
 * Coalesces listener calls from the status thread into one queued call on the GUI thread. store
 * keeps only the newest Report under the mutex and posts deliver only when no post is outstanding.
 * deliver takes the report and clears `posted` in one locked step, so any report stored afterwards
 * posts again.
 */
#include "monitor/SchedulerUpdateRelay.h"

namespace Quarn::Monitor
{
SchedulerUpdateRelay::SchedulerUpdateRelay(std::function<void(std::function<void()>)> postCall,
                                           std::function<bool()> isGuiThread, SchedulerClientListener& window)
    : post(std::move(postCall)), onGuiThread(std::move(isGuiThread)), target(window)
{
}

void SchedulerUpdateRelay::onSchedulerUpdate(const Utils::AgentMap& agents,
                                             const Utils::Build::SchedulerInfo& info)
{
    Report report;
    report.connected = true;
    // The report holds its own copy of the agents, taken before the status thread goes on to
    // change its map.
    Utils::copyAgentMap(agents, report.agents);
    report.info = info;
    store(std::move(report));
}

void SchedulerUpdateRelay::onSchedulerDisconnected()
{
    store(Report());
}

void SchedulerUpdateRelay::store(Report report)
{
    if (onGuiThread())
    {
        {
            Poco::FastMutex::ScopedLock lock(mutex);
            // Dropping the pending report stops an older update from overriding this one later; a
            // deliver still queued then finds nothing.
            pending.reset();
        }
        apply(report);
        return;
    }
    bool mustPost = false;
    {
        Poco::FastMutex::ScopedLock lock(mutex);
        pending = std::move(report);
        mustPost = !posted;
        posted = true;
    }
    if (mustPost)
        post([this] { deliver(); });
}

void SchedulerUpdateRelay::deliver()
{
    std::optional<Report> report;
    {
        Poco::FastMutex::ScopedLock lock(mutex);
        report.swap(pending);
        posted = false;
    }
    if (report)
        apply(*report);
}

void SchedulerUpdateRelay::apply(const Report& report)
{
    if (report.connected)
        target.onSchedulerUpdate(report.agents, report.info);
    else
        target.onSchedulerDisconnected();
}
} // namespace Quarn::Monitor
