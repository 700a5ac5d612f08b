#pragma once

#include <Poco/Runnable.h>

namespace Quarn::Monitor
{
class SchedulerClient;

// The body of the "SchedulerStatus" thread: runs the client's loop and logs
// whatever leaves it.
class SchedulerStatusThreadRunnable : public Poco::Runnable
{
public:
    explicit SchedulerStatusThreadRunnable(SchedulerClient* owner) : client(owner) {}
    void run() override;

private:
    SchedulerClient* client;
};
} // namespace Quarn::Monitor
