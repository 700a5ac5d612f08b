#pragma once

// Waits for the agent's uuid in the agent's dynamic file, off the GUI thread:
// the agent writes that file on its first start, possibly while the monitor
// starts. The file is looked at up to `checks` times, `pauseMilliseconds`
// apart, while it is missing, cannot be parsed or holds no agent.uuid yet.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace Quarn::Monitor
{
class AgentUuidWatch
{
public:
    static constexpr int checks = 25;
    static constexpr long pauseMilliseconds = 200;

    // Pauses between two looks; false when the wait is to end early.
    using Pause = std::function<bool(long milliseconds)>;
    // Hears the uuid found, or empty when the wait ended without one; called
    // on the watch's own thread, never after the wait was ended early.
    using Report = std::function<void(const std::string& uuid)>;

    // The uuid the file holds once it holds one; empty when it never did
    // within the checks or the wait was ended early. A file that still cannot
    // be parsed at the end is logged. A file of another account than root, the
    // service account and this one is never read: the wait ends at once with
    // the refusal logged (Utils::requireTrustedConfigFile).
    static std::string waitForUuid(const std::string& path, const Pause& pause);

    // Starts the wait for the file at `path` on a thread of its own.
    AgentUuidWatch(const std::string& path, Report report);
    // Ends the wait early (nothing is reported then) and joins the thread.
    ~AgentUuidWatch();
    AgentUuidWatch(const AgentUuidWatch&) = delete;
    AgentUuidWatch& operator=(const AgentUuidWatch&) = delete;

private:
    bool pause(long milliseconds);

    std::mutex mutex;
    std::condition_variable stopped;
    bool stopping = false;
    std::thread thread;
};
} // namespace Quarn::Monitor
