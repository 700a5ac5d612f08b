#pragma once

// The agent's status connection to the scheduler. This part holds the cluster
// information the rest of the agent reads: the Builder decides by it whether to
// build a job of its own hook itself, the network server hands it to the hook.
// Until the connection exists the information says "not online", with caching as
// `cache.enabled` says, and the client is not registered.

#include "utils/Build/SchedulerInfo.h"

#include <Poco/Mutex.h>
#include <Poco/Util/AbstractConfiguration.h>

#include <atomic>

namespace Quarn::Agent
{
class SchedulerClientStatus
{
public:
    // The client; created from the application's configuration on first use.
    static SchedulerClientStatus& instance();

    // Reads `cache.enabled` (default true) into the cached information and makes
    // itself the instance.
    explicit SchedulerClientStatus(const Poco::Util::AbstractConfiguration& config);
    SchedulerClientStatus(const SchedulerClientStatus&) = delete;
    SchedulerClientStatus& operator=(const SchedulerClientStatus&) = delete;
    virtual ~SchedulerClientStatus();

    // A copy of the cached cluster information, taken under the client's mutex.
    virtual Utils::Build::SchedulerInfo getSchedulerInfo() const;
    // True while the client is connected to the scheduler and registered there.
    virtual bool isRegistered() const;

private:
    mutable Poco::FastMutex schedulerInfoMutex;
    Utils::Build::SchedulerInfo schedulerInfo;
    std::atomic<bool> registered{false};
};
} // namespace Quarn::Agent
