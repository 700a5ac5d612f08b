#pragma once

// The agent's assignment connection to the scheduler. Its worker
// "GetScheduledJobs" sends one GetScheduledJobs request per connection and
// then reads the scheduler's long-poll answers: the decisions for the jobs this
// agent offered, the cancellations of jobs it builds for other agents (handed
// to the Builder first), and at most one cache operation, which the cache runs
// on its own thread. A non-zero status (the scheduler stopping) drops the
// connection; the timer makes a new one and the worker subscribes again.

#include "agent/SchedulerClientBase.h"
#include "utils/CacheOperation.h"

namespace Quarn::Agent
{
class SchedulerClientScheduledJobs : public SchedulerClientBase
{
public:
    explicit SchedulerClientScheduledJobs(
        const Poco::Util::AbstractConfiguration& config,
        SchedulerClientContext context = SchedulerClientContext::fromApplication());
    ~SchedulerClientScheduledJobs() override;

    // The request and receive loop; returns when stopping.
    virtual void getScheduledJobs();

protected:
    void startWorkerThread() override;

private:
    // One subscription on the current connection, until it breaks.
    void subscribe();
    // Reads and applies answers until the connection breaks or the client stops.
    void receiveAnswers(Utils::MsgStreamSocket& stream);
    void applyAnswer(const std::string& text);
    // After a receive or a socket option that failed, while `stream` is still
    // its socket: endConnection.
    void endWhileCurrent(const Utils::MsgStreamSocket& stream);
    void runCacheOperation(const Utils::CacheOperation& operation);
};
} // namespace Quarn::Agent
