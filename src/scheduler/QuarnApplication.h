#pragma once

// The scheduler's process, on the shared service frame: creates the Scheduler
// and the TCP server, and at the termination signal shuts them down in order.

#include "scheduler/NetworkServer.h"
#include "scheduler/Scheduler.h"
#include "utils/Build/SchedulerIdentifier.h"
#include "utils/Cache.h"
#include "utils/ServiceApplication.h"

#include <atomic>
#include <memory>

namespace Quarn::Scheduler
{
class QuarnApplication : public Utils::ServiceApplication
{
public:
    QuarnApplication();
    ~QuarnApplication() override;

    static QuarnApplication& instance();

    Utils::Build::SchedulerIdentifier getSchedulerIdentifier() const { return schedulerIdentifier; }
    bool isStopping() const { return stopping.load(); }

protected:
    void startServices() override;
    void stopServices() override;
    void cleanUpAfterFailure() override;

private:
    std::atomic<bool> stopping{false};
    Utils::Build::SchedulerIdentifier schedulerIdentifier;
    std::unique_ptr<Utils::Cache> cache;
    std::shared_ptr<Scheduler> scheduler;
    std::unique_ptr<NetworkServer> networkServer;
};
} // namespace Quarn::Scheduler
