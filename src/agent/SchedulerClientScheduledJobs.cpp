#include "agent/SchedulerClientScheduledJobs.h"

#include "agent/AgentTexts.h"
#include "agent/Builder.h"
#include "utils/Build/BuildJobMap.h"
#include "utils/Cache.h"
#include "utils/CacheOperation.h"
#include "utils/Logging.h"
#include "utils/Messages/MsgCreator.h"
#include "utils/Messages/MsgGetScheduledJobs.h"
#include "utils/Messages/MsgGetScheduledJobsResponse.h"
#include "utils/Messages/MsgSchedulerAgentRegister.h"
#include "utils/PeerText.h"

#include <Poco/Exception.h>
#include <Poco/Net/NetException.h>

namespace Quarn::Agent
{
using namespace Utils::Build;
namespace Messages = Utils::Messages;

namespace
{
constexpr long kWaitMilliseconds = 1000;
constexpr long kNotRegisteredMilliseconds = 500;
// How often a receive that waits for the next answer looks whether to go on.
constexpr long kReceiveStepMilliseconds = 1000;
// Beyond the scheduler's long-poll period, what a loaded scheduler and network may add.
constexpr long kLongPollMarginMilliseconds = 30000;
constexpr long kUnansweredMilliseconds =
    Messages::MsgGetScheduledJobs::longPollPeriodMilliseconds + kLongPollMarginMilliseconds;

// The worker thread's body: the loop, again after every error, until stopping.
class GetScheduledJobsThreadRunnable : public Poco::Runnable
{
public:
    explicit GetScheduledJobsThreadRunnable(SchedulerClientScheduledJobs& jobsClient) : client(jobsClient) {}
    void run() override
    {
        QUARN_LOG_TRACE(Texts::JOBS_THREAD_STARTED);
        while (!client.isStopping())
        {
            try
            {
                client.getScheduledJobs();
            }
            catch (const Poco::Net::InvalidSocketException& e)
            {
                QUARN_LOG_DEBUG(Texts::JOBS_THREAD_INVALID_SOCKET, e.displayText());
            }
            catch (...)
            {
                // Assignments carry other agents' jobs: their names, their hosts.
                QUARN_LOG_CURRENT_EXCEPTION({Texts::JOBS_THREAD_ERROR, Texts::JOBS_THREAD_STD_ERROR,
                                             Texts::JOBS_THREAD_UNKNOWN_ERROR,
                                             Utils::ExceptionTextOrigin::MayHoldPeerText});
            }
        }
        QUARN_LOG_DEBUG(Texts::JOBS_THREAD_FINISHED);
    }

private:
    SchedulerClientScheduledJobs& client;
};
} // namespace

SchedulerClientScheduledJobs::SchedulerClientScheduledJobs(
    const Poco::Util::AbstractConfiguration& configuration, SchedulerClientContext clientContext)
    : SchedulerClientBase(Messages::MsgSchedulerAgentRegister::ScheduledJobsConnection, configuration,
                          std::move(clientContext))
{
}

SchedulerClientScheduledJobs::~SchedulerClientScheduledJobs()
{
    stop();
}

void SchedulerClientScheduledJobs::startWorkerThread()
{
    startWorker(Texts::JOBS_THREAD_NAME, std::make_unique<GetScheduledJobsThreadRunnable>(*this));
}

void SchedulerClientScheduledJobs::getScheduledJobs()
{
    while (!isStopping())
    {
        if (!isConnectedAndRegistered())
        {
            pause(kWaitMilliseconds);
            continue;
        }
        try
        {
            subscribe();
        }
        catch (const Poco::Net::ConnectionAbortedException&)
        {
            markSocketBroken();
            pause(kWaitMilliseconds);
        }
    }
}

void SchedulerClientScheduledJobs::subscribe()
{
    QUARN_LOG_TRACE(Texts::GETTING_SCHEDULED_JOBS);
    const std::shared_ptr<Utils::MsgStreamSocket> stream = currentSocket();
    if (!stream || !sendOnSocket(Messages::MsgGetScheduledJobs(thisAgent()).toString()))
    {
        markSocketBroken();
        pause(kWaitMilliseconds);
        return;
    }
    receiveAnswers(*stream);
}

void SchedulerClientScheduledJobs::endWhileCurrent(const Utils::MsgStreamSocket& stream)
{
    // A receive that ended because the timer replaced the socket leaves the
    // new one be. The scheduler closes a long-poll in order when it marked its
    // connection closing, as it does whenever the agent's status connection
    // ends: taken for the scheduler's loss, that would make the status
    // connection anew, whose end would close this one again, every second.
    if (currentSocket().get() == &stream)
        endConnection();
}

void SchedulerClientScheduledJobs::receiveAnswers(Utils::MsgStreamSocket& stream)
{
    // Only this thread reads the socket; the timer thread replaces it only once
    // it is marked broken, and this reference keeps it alive until then. Each
    // receive waits a step at most, so that a long-poll the scheduler leaves
    // unanswered beyond its period and a margin (a scheduler gone without a
    // goodbye) is given up and opened again.
    try
    {
        stream.getSocket()->setReceiveTimeout(Poco::Timespan(kReceiveStepMilliseconds * 1000));
    }
    catch (const Poco::Exception&)
    {
        endWhileCurrent(stream);
        return;
    }
    Poco::Timestamp lastAnswer;
    while (!isSocketBroken() && !isStopping() && currentSocket().get() == &stream)
    {
        if (!isConnectedAndRegistered())
        {
            pause(kNotRegisteredMilliseconds);
            continue;
        }
        if (lastAnswer.isElapsed(Poco::Timestamp::TimeDiff(kUnansweredMilliseconds) * 1000))
        {
            QUARN_LOG_INFO(Texts::LONG_POLL_UNANSWERED, getName(),
                           static_cast<double>(kUnansweredMilliseconds) / 1000.0);
            giveUpConnection();
            break;
        }
        std::string text;
        try
        {
            if (!stream.receiveMessage(text, true))
            {
                endWhileCurrent(stream);
                break;
            }
        }
        catch (const Poco::TimeoutException&)
        {
            continue;
        }
        catch (const Poco::Net::InvalidSocketException&)
        {
            endWhileCurrent(stream);
            break;
        }
        lastAnswer.update();
        QUARN_LOG_DEBUG(Texts::RECEIVING_SCHEDULED_JOBS);
        applyAnswer(text);
    }
}

void SchedulerClientScheduledJobs::applyAnswer(const std::string& text)
{
    auto response = Messages::MsgCreator::createAs<Messages::MsgGetScheduledJobsResponse>(text);
    if (!response)
        return;
    if (response->getStatus() != 0)
    {
        QUARN_LOG_ERROR(Texts::SCHEDULED_JOBS_ERROR, static_cast<unsigned>(response->getStatus()),
                        Utils::escapedForLog(response->getStatusDescription()));
        markSocketBroken();
        return;
    }
    BuildJobMap scheduled = response->getScheduledBuildJobs();
    BuildJobMap cancelling = response->getCancellingBuildJobs();
    QUARN_LOG_DEBUG(Texts::RECEIVED_SCHEDULED_JOBS, static_cast<unsigned>(scheduled.size()),
                    static_cast<unsigned>(cancelling.size()));
    Builder& agentBuilder = builder();
    agentBuilder.cancelScheduledJobs(cancelling);
    agentBuilder.assignScheduledJobs(scheduled);
    clearBuildJobMap(cancelling);
    clearBuildJobMap(scheduled);
    const Utils::CacheOperation& operation = response->getAgentCacheOperation();
    if (operation.getCacheOperationId() != Utils::CacheOperationNone)
        runCacheOperation(operation);
}

void SchedulerClientScheduledJobs::runCacheOperation(const Utils::CacheOperation& operation)
{
    QUARN_LOG_DEBUG(Texts::RECEIVED_CACHE_OPERATION, Utils::escapedForLog(operation.getCacheOperationName()));
    try
    {
        Utils::Cache::instance().cacheOperation(operation, true);
    }
    catch (const Utils::CacheOperationException&)
    {
        QUARN_LOG_WARNING(Texts::CACHE_OPERATION_BUSY,
                          Utils::escapedForLog(operation.getCacheOperationName()));
    }
}
} // namespace Quarn::Agent
