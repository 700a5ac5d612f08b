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

#include <algorithm>
#include <map>
#include <set>
#include <vector>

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
// The names of the slots' holders (SlotTurns): a hook's account, another agent.
const std::string ACCOUNT_HOLDER = "account ";
const std::string AGENT_HOLDER = "agent ";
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
        Utils::RankedRWLock::ReadGuard guard(jobsLock);
        holdSlotsForPreProcessing();

        const bool slotFree = buildSlots.hasFreeForCompile();
        // The first compile waiting for a slot of each holder, in the order they came.
        std::vector<WaitingCompile> waiting;
        std::set<std::string> holders;
        auto noteStart = [&outcome, &lastWaitingLog](bool started)
        {
            if (started)
                return;
            outcome = DispatchOutcome::NoThread;
            if (lastWaitingLog.elapsed() >= WAITING_LOG_INTERVAL)
            {
                lastWaitingLog.update();
                QUARN_LOG_DEBUG(Texts::WAITING_FOR_THREAD);
            }
        };
        // A holder's first compile that may start here stands for it, else its first undecided offer.
        auto noteWaiting = [&waiting](WaitingCompile compile)
        {
            const auto same = std::find_if(waiting.begin(), waiting.end(),
                                           [&compile](const WaitingCompile& noted)
                                           { return noted.holder == compile.holder; });
            if (same == waiting.end())
                waiting.push_back(std::move(compile));
            else if (same->offered && !compile.offered)
                *same = std::move(compile);
        };
        // Starting tasks without a slot (remote builds, look-ups): at most one job per pass.
        for (const auto& entry : jobs)
        {
            // Named apart from the entry: the walk's lambda captures it.
            const auto& job = entry.second;
            const std::string holder = slotHolderOf(entry.first, *job);
            holders.insert(holder);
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
                                  if (scheduling == NotifiedSchedulerWaiting)
                                  {
                                      if (slotFree)
                                          noteWaiting({holder, job, item, true});
                                      return ItemWalk::NextChain;
                                  }
                                  if (scheduling != ScheduledToLocalAgent &&
                                      scheduling != ScheduledFromRemoteAgent)
                                      return ItemWalk::NextChain; // undecided
                                  const std::optional<bool> started = startLookUp(job, item);
                                  if (!started)
                                  {
                                      if (slotFree)
                                          noteWaiting({holder, job, item, false});
                                      return ItemWalk::NextChain;
                                  }
                                  dispatched = *started;
                              }
                              noteStart(dispatched);
                              return ItemWalk::NextChain;
                          });
            if (dispatched)
            {
                outcome = DispatchOutcome::Started;
                break;
            }
        }
        // Holders without a job here have no turn to keep, once every job was seen.
        if (outcome != DispatchOutcome::Started)
            slotTurns.keepOnly(holders);
        // Then a compile takes a free slot, in its holder's turn.
        if (outcome != DispatchOutcome::Started && !waiting.empty())
        {
            const std::optional<bool> started = startCompileInTurn(waiting);
            if (started && *started)
                outcome = DispatchOutcome::Started;
            else if (started)
                noteStart(false);
        }
    }
    broadcastBuildJobTrackers();
    return outcome;
}

std::optional<bool> Builder::startCompileInTurn(const std::vector<WaitingCompile>& waiting)
{
    // The slots each holder holds now, compiles and pre-processings alike.
    std::map<std::string, std::string> holderOfJob;
    for (const auto& [key, job] : jobs)
        holderOfJob.emplace(job->getUuid(), slotHolderOf(key, *job));
    std::map<std::string, Poco::UInt32> held;
    for (const BuildSlotPtr& slot : buildSlots.get(false))
    {
        const auto holder = slot ? holderOfJob.find(slot->getBuildJobUuid()) : holderOfJob.end();
        if (holder != holderOfJob.end())
            ++held[holder->second];
    }
    Poco::UInt32 most = 0;
    for (const auto& [holder, slots] : held)
        most = std::max(most, slots);
    std::vector<const WaitingCompile*> taking;
    std::vector<std::string> holders;
    for (const WaitingCompile& compile : waiting)
        if (!compile.offered || held[compile.holder] < most)
        {
            taking.push_back(&compile);
            holders.push_back(compile.holder);
        }
    if (taking.empty())
        return std::nullopt;
    const WaitingCompile& chosen = *taking[slotTurns.choose(holders, held)];
    if (!chosen.offered)
    {
        if (assignCompileSlot(*chosen.job, chosen.item) == -1)
            return std::nullopt;
        return startLocalTask(chosen.job, chosen.item, BuilderTask::Step::CompileOnly);
    }
    // An offer taken back keeps the slot from the scheduler's next decision
    // here: it is looked up and compiled in one task.
    if (assignCompileSlot(*chosen.job, chosen.item) == -1)
        return std::nullopt;
    if (!schedulerExchange.takeOfferHere(*chosen.job))
    {
        releaseBuildSlot(chosen.job->getUuid(), chosen.item->getUuid());
        return std::nullopt;
    }
    markLookedUp(chosen.item->getUuid());
    return startLocalTask(chosen.job, chosen.item, BuilderTask::Step::Build);
}

std::string Builder::slotHolderOf(const std::string& key, const BuildJob& job) const
{
    const auto connection = jobConnections.find(key);
    if (connection != jobConnections.end() && connection->second.fromHook)
        return ACCOUNT_HOLDER + std::to_string(connection->second.account);
    return AGENT_HOLDER + job.getInitiatingAgent().getKey();
}

void Builder::holdSlotsForPreProcessing()
{
    // The hook pre-processes on this machine whether or not a slot was free when
    // it began: one that runs without a slot takes the next one that frees,
    // before any compile (startCompileInTurn), so that pre-processings and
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

std::optional<bool> Builder::startLookUp(const BuildJobPtr& job, const BuildJobItemPtr& item)
{
    const std::string itemUuid = item->getUuid();
    if (!BuilderTask::canLookUp(item) || !markLookedUp(itemUuid))
        return std::nullopt;
    if (startLocalTask(job, item, BuilderTask::Step::LookUpOnly))
        return true;
    forgetLookedUp(itemUuid);
    return false;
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
        LockOrder poolOrder(LockOrder::TaskPool);
        taskManager->start(task);
    }
    catch (const Poco::NoThreadAvailableException&)
    {
        // Set Running before the start, so that the task's own result is never
        // overwritten; back to Pending unless a cancellation came meanwhile.
        JobItemState::apply(*item, nullptr, JobItemEvent::Requeue);
        return false;
    }
    int tasks = 0;
    {
        LockOrder poolOrder(LockOrder::TaskPool);
        tasks = taskManager->count();
    }
    QUARN_LOG_DEBUG(Texts::STARTING_TASK, Utils::escapedForLog(item->getName()), tasks);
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
