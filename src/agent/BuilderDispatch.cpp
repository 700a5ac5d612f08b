// The Builder's build slots, task pool and dispatch thread.

#include "agent/AgentTexts.h"
#include "agent/Builder.h"
#include "agent/BuilderTask.h"
#include "agent/JobItemWalk.h"
#include "platform/UsableProcessors.h"
#include "utils/Build/JobItemState.h"
#include "utils/CacheLog.h"
#include "utils/Config.h"
#include "utils/LockOrder.h"
#include "utils/Logging.h"
#include "utils/PeerText.h"

#include <Poco/Exception.h>
#include <Poco/Format.h>
#include <Poco/TaskManager.h>
#include <Poco/Thread.h>

namespace Quarn::Agent
{
using Utils::LockOrder;

using namespace Utils::Build;

namespace
{
constexpr int MAX_SEMAPHORE_COUNT = 2147483647;
constexpr long DISPATCH_WAIT_MILLISECONDS = 300000;
// A start that found no free pool thread is tried again this soon.
constexpr long NO_THREAD_RETRY_MILLISECONDS = 50;
constexpr Poco::Timestamp::TimeDiff WAITING_LOG_INTERVAL = 3000000;
constexpr Poco::Int32 BUILD_TYPE_PRE_PROCESSING = 1;
constexpr Poco::Int32 BUILD_TYPE_COMPILE = 3;
} // namespace

// ---- Slots ------------------------------------------------------------------------

Poco::Int32 Builder::assignBuildSlot(const std::string& jobUuid, const std::string& itemUuid,
                                     Poco::Int32 buildType, const std::string& inputFileName,
                                     const std::string& requestingAgentKey)
{
    return buildSlots.assign(jobUuid, itemUuid, buildType, inputFileName, requestingAgentKey);
}

Poco::Int32 Builder::assignBuildSlotForRunningPreProcessing(const BuildJobPtr& job)
{
    for (const BuildJobItemPtr& item : job->getBuildJobItems())
        if (isPreProcessing(item) && item->getBuildStatus() == Running)
            return assignBuildSlot(job->getUuid(), item->getUuid(), BUILD_TYPE_PRE_PROCESSING,
                                   item->getName(), job->getInitiatingAgent().getKey());
    return -1;
}

bool Builder::hasFreeCompileSlot()
{
    return buildSlots.hasFreeForCompile();
}

bool Builder::releaseBuildSlot(const std::string& jobUuid, const std::string& itemUuid)
{
    return buildSlots.release(jobUuid, itemUuid);
}

bool Builder::releaseBuildSlotAt(Poco::Int32 index)
{
    return buildSlots.releaseAt(index);
}

void Builder::setNumberOfBuildSlots(Poco::UInt32 count)
{
    buildSlots.resize(count);
}

void Builder::reloadNumberOfBuildSlots()
{
    buildSlots.resize(readNumberOfBuildSlots());
}

Poco::UInt32 Builder::readNumberOfBuildSlots() const
{
    const unsigned slots = Utils::getConfigUInt(*config, Texts::KEY_NUMBER_OF_BUILD_SLOTS,
                                                static_cast<unsigned>(Platform::getUsableProcessors()));
    // Without a slot no job would ever start.
    if (slots == 0)
        throw Poco::InvalidArgumentException(
            Poco::format(std::string(Texts::NO_BUILD_SLOTS), std::string(Texts::KEY_NUMBER_OF_BUILD_SLOTS)));
    // The scheduler refuses more, and the agent would ask to register for ever.
    if (slots > Utils::ConfigKeys::kMaxNumberOfBuildSlots)
        throw Poco::InvalidArgumentException(Poco::format(std::string(Texts::TOO_MANY_BUILD_SLOTS),
                                                          std::string(Texts::KEY_NUMBER_OF_BUILD_SLOTS),
                                                          slots, Utils::ConfigKeys::kMaxNumberOfBuildSlots));
    return slots;
}

BuildSlotVector Builder::getBuildSlots(bool deep)
{
    return buildSlots.get(deep);
}

Poco::UInt32 Builder::getNumberOfBuildSlots() const
{
    return buildSlots.count();
}

// ---- Dispatch ---------------------------------------------------------------------

void Builder::dispatchJobs()
{
    Poco::Semaphore semaphore(0, MAX_SEMAPHORE_COUNT);
    addSemaphore(&semaphore);
    Poco::Timestamp lastWaitingLog;
    lastWaitingLog -= WAITING_LOG_INTERVAL;
    long wait = 0;
    while (!stopping)
    {
        // The first pass runs at once, and so does the pass after one that
        // started a job: jobs may have been entered before the semaphore was
        // registered, and a pass starts one job only.
        if (wait > 0)
            tryWaitSemaphore(semaphore, wait);
        wait = DISPATCH_WAIT_MILLISECONDS;
        try
        {
            const DispatchOutcome outcome = dispatchPass(lastWaitingLog);
            if (outcome == DispatchOutcome::Started)
                wait = 0;
            else if (outcome == DispatchOutcome::NoThread)
                wait = NO_THREAD_RETRY_MILLISECONDS;
        }
        catch (...)
        {
            // A failed pass is logged; the thread goes on until it stops.
            QUARN_LOG_CURRENT_EXCEPTION(Utils::kPrefixedPeerExceptionTexts, Texts::RUNNABLE_ERROR);
        }
    }
    removeSemaphore(&semaphore);
}

Builder::DispatchOutcome Builder::dispatchPass(Poco::Timestamp& lastWaitingLog)
{
    DispatchOutcome outcome = DispatchOutcome::Idle;
    {
        LockOrder guardOrder(LockOrder::Jobs);
        Poco::ScopedReadRWLock guard(jobsLock);
        holdSlotsForPreProcessing();

        // Starting tasks: at most one job per pass.
        for (const auto& entry : jobs)
        {
            const BuildJobPtr& job = entry.second;
            bool dispatched = false;
            visitJobItems(*job,
                          [&](const BuildJobItemPtr& item)
                          {
                              const BuildStatus status = item->getBuildStatus();
                              if (status == Succeeded)
                                  return ItemWalk::Continue;
                              if (status != Pending)
                                  return ItemWalk::NextChain;
                              const SchedulingStatus scheduling = item->getSchedulingStatus();
                              if (scheduling == ScheduledToRemoteAgent)
                              {
                                  // Built by another agent: no slot of this one.
                                  dispatched = startRemoteTask(job, item);
                              }
                              else
                              {
                                  if (scheduling != ScheduledToLocalAgent &&
                                      scheduling != ScheduledFromRemoteAgent)
                                      return ItemWalk::NextChain; // undecided
                                  const std::optional<bool> started = startOnThisAgent(job, item);
                                  if (!started)
                                      return ItemWalk::NextChain; // no free slot
                                  dispatched = *started;
                              }
                              if (!dispatched)
                              {
                                  outcome = DispatchOutcome::NoThread;
                                  if (lastWaitingLog.elapsed() >= WAITING_LOG_INTERVAL)
                                  {
                                      lastWaitingLog.update();
                                      QUARN_LOG_DEBUG(Texts::WAITING_FOR_THREAD);
                                  }
                              }
                              return ItemWalk::NextChain;
                          });
            if (dispatched)
            {
                outcome = DispatchOutcome::Started;
                break;
            }
        }
    }
    broadcastBuildJobTrackers();
    return outcome;
}

void Builder::holdSlotsForPreProcessing()
{
    // The hook pre-processes on this machine whether or not a slot was free when
    // it began: one that runs without a slot takes the next one that frees,
    // before any compile (startOnThisAgent), so that pre-processings and
    // compiles together never outnumber the slots for longer than a compile.
    Poco::UInt32 withoutSlot = 0;
    for (const auto& entry : jobs)
    {
        const BuildJob& job = *entry.second;
        visitJobItems(job,
                      [this, &job, &withoutSlot](const BuildJobItemPtr& item)
                      {
                          if (!isPreProcessing(item) || item->getBuildStatus() != Running)
                              return continueIfSucceeded(*item);
                          Poco::Int32 slot = -1;
                          if (item->getSchedulingStatus() == ScheduledToLocalAgent)
                              slot =
                                  assignBuildSlot(job.getUuid(), item->getUuid(), BUILD_TYPE_PRE_PROCESSING,
                                                  item->getName(), job.getInitiatingAgent().getKey());
                          else
                              slot = buildSlots.find(job.getUuid(), item->getUuid());
                          if (slot == -1)
                              ++withoutSlot;
                          return continueIfSucceeded(*item);
                      });
    }
    buildSlots.setPreProcessingsWithoutSlot(withoutSlot);
}

Poco::Int32 Builder::assignCompileSlot(const BuildJob& job, const BuildJobItemPtr& item)
{
    return buildSlots.assignUnlessOwed(job.getUuid(), item->getUuid(), BUILD_TYPE_COMPILE, item->getName(),
                                       job.getInitiatingAgent().getKey());
}

void Builder::onDispatchFinished() {}

std::optional<bool> Builder::startOnThisAgent(const BuildJobPtr& job, const BuildJobItemPtr& item)
{
    const std::string itemUuid = item->getUuid();
    if (BuilderTask::canLookUp(item) && markLookedUp(itemUuid))
    {
        if (startLocalTask(job, item, BuilderTask::Step::LookUpOnly))
            return true;
        forgetLookedUp(itemUuid);
        return false;
    }
    if (assignCompileSlot(*job, item) == -1)
        return std::nullopt;
    return startLocalTask(job, item, BuilderTask::Step::CompileOnly);
}

bool Builder::markLookedUp(const std::string& itemUuid)
{
    LockOrder lockOrder(LockOrder::Leaf);
    Poco::FastMutex::ScopedLock guard(lookedUpItemsLock);
    return lookedUpItems.insert(itemUuid).second;
}

void Builder::forgetLookedUp(const std::string& itemUuid)
{
    LockOrder lockOrder(LockOrder::Leaf);
    Poco::FastMutex::ScopedLock guard(lookedUpItemsLock);
    lookedUpItems.erase(itemUuid);
}

bool Builder::startLocalTask(const BuildJobPtr& job, const BuildJobItemPtr& item, BuilderTask::Step step)
{
    return startTask(item, new BuilderTask(*this, job, item, step));
}

bool Builder::startTask(const BuildJobItemPtr& item, Poco::Task* task)
{
    try
    {
        // A cancellation that came since the item was chosen stays: the task
        // ends the item as cancelled instead of building it.
        JobItemState::apply(*item, nullptr, JobItemEvent::Start);
        taskManager->start(task);
    }
    catch (const Poco::NoThreadAvailableException&)
    {
        // Set Running before the start, so that the task's own result is never
        // overwritten; back to Pending unless a cancellation came meanwhile.
        JobItemState::apply(*item, nullptr, JobItemEvent::Requeue);
        return false;
    }
    QUARN_LOG_DEBUG(Texts::STARTING_TASK, Utils::escapedForLog(item->getName()), taskManager->count());
    // The next status shows the item in its slot: the scheduler holds that slot
    // for the item until it does.
    broadcastBuildJobsUpdated();
    return true;
}

void Builder::endItemThatIsNoCompile(BuildJob& job, BuildJobItemBase& item)
{
    const std::string why = Poco::format(std::string(Texts::UNEXPECTED_BUILD_TYPE), item.getTypeId());
    JobItemState::apply(item, &job, JobItemChange::withResult(JobItemEvent::Fail, 1, why));
}
} // namespace Quarn::Agent
