/*
 * Keeps every job item state change in one table of rows, and applies an event only when a row
 * matches the item's build status, its scheduling status and, for hook reports, the reported
 * status. apply finds the row and checks the event's extra conditions, then writes; all of this
 * happens under one process-wide mutex, so no concurrent change can fall between the check and the
 * write. enter resets a job's items when the job joins the list, and the copy builders produce the
 * item states that are sent out in messages. The table is built once and searched in order, and
 * the first match wins.
 */
#include "utils/Build/JobItemState.h"

#include "utils/Build/BuildJob.h"
#include "utils/Build/BuildJobItemBase.h"
#include "utils/Build/BuildJobItemMSVSCPP.h"
#include "utils/Build/BuildJobItemWalk.h"
#include "utils/Build/JobItemStateTexts.h"
#include "utils/LockOrder.h"
#include "utils/Logging.h"

#include <mutex>
#include <typeinfo>

namespace Quarn::Utils::Build
{
namespace
{
// These are the scheduling statuses with no placement decided: not offered yet, or offered and
// waiting for the scheduler's answer.
constexpr SchedulingSet kUndecided = schedulingBit(Unscheduled) | schedulingBit(NotifiedSchedulerWaiting);
// The scheduler knows of the item: a cancellation waits for a status to tell it.
constexpr SchedulingSet kKnownToScheduler =
    schedulingBit(NotifiedSchedulerWaiting) | schedulingBit(ScheduledToRemoteAgent);
// This set is the complement within kAnyScheduling, so each status falls in exactly one of the two
// sets, and each pair of Cancel rows below can match at most once.
constexpr SchedulingSet kUnknownToScheduler = kAnyScheduling & ~kKnownToScheduler;
constexpr SchedulingSet kOffered = schedulingBit(NotifiedSchedulerWaiting);
constexpr SchedulingSet kHandedOver = schedulingBit(ScheduledToRemoteAgent);
constexpr SchedulingSet kFromRemote = schedulingBit(ScheduledFromRemoteAgent);

using E = JobItemEvent;
using A = AgentChange;
constexpr std::optional<SchedulingStatus> kKeep = std::nullopt;

// Builds a row that by default keeps the scheduling status and the assigned agent, with
// schedulingFromEvent off; only the Assign row turns that flag on after construction.
JobItemMove row(E event, BuildStatus from, SchedulingSet scheduling, BuildStatus to,
                std::optional<SchedulingStatus> schedulingTo = kKeep, A agent = A::Keep)
{
    return {event, from, scheduling, to, schedulingTo, agent, false};
}

// Rows that share an event and a from status are told apart by disjoint scheduling sets or, for
// Progress and Record, by their target. For example, Cancel on a Pending item that is
// NotifiedSchedulerWaiting matches the known-to-scheduler row and goes to Cancelling, while the
// same item when Unscheduled goes straight to Cancelled.
std::vector<JobItemMove> makeMoves()
{
    std::vector<JobItemMove> table = {
        row(E::Offer, Pending, schedulingBit(Unscheduled), Pending, NotifiedSchedulerWaiting),
        row(E::Withdraw, Pending, kOffered, Pending, Unscheduled, A::Clear),
        row(E::BuildHere, Pending, kUndecided, Pending, ScheduledToLocalAgent, A::SetFromEvent),
        // A pre-processing the hook runs while its job is kept here.
        row(E::BuildHere, Running, kUndecided, Running, ScheduledToLocalAgent, A::SetFromEvent),
        // Only what is decided starts: here, on another agent, or for another agent.
        row(E::Start, Pending, kAnyScheduling & ~kUndecided, Running),
        row(E::Requeue, Running, kAnyScheduling, Pending),
        row(E::Succeed, Running, kAnyScheduling, Succeeded),
        // A compile item whose pre-processing failed, or that is no compile item, fails unstarted.
        row(E::Fail, Pending, kAnyScheduling, Failed),
        row(E::Fail, Running, kAnyScheduling, Failed),
        // Only a remote task, which runs its item, hands it back.
        row(E::HandBack, Running, kHandedOver, Pending, Unscheduled, A::Clear),
        row(E::HandBackHere, Running, kHandedOver, Pending, ScheduledToLocalAgent, A::SetFromEvent),
        // The scheduler hears of a cancellation of what it knows with the next status.
        row(E::Cancel, Pending, kKnownToScheduler, Cancelling),
        row(E::Cancel, Running, kKnownToScheduler, Cancelling),
        row(E::Cancel, Cancelling, kKnownToScheduler, Cancelling),
        row(E::Cancel, Pending, kUnknownToScheduler, Cancelled),
        row(E::Cancel, Running, kUnknownToScheduler, Cancelled),
        row(E::Cancel, Cancelling, kUnknownToScheduler, Cancelled),
        // A result that was not delivered is not answered any more.
        row(E::Cancel, Succeeded, kAnyScheduling, Cancelled),
        row(E::Cancel, Failed, kAnyScheduling, Cancelled),
        row(E::SchedulerCancel, Pending, kFromRemote, Cancelling),
        row(E::SchedulerCancel, Running, kFromRemote, Cancelling),
        row(E::CancelEnded, Cancelling, kAnyScheduling, Cancelled),
        row(E::CancelReported, Cancelling, kAnyScheduling, Cancelled, Unscheduled),
        // A pre-processing enters the list Running or Succeeded (enter).
        row(E::Progress, Running, kAnyScheduling, Succeeded),
        row(E::Progress, Running, kAnyScheduling, Failed),
        row(E::DeliveryFailed, Succeeded, kAnyScheduling, Failed),
        row(E::ReturnToScheduler, Pending, schedulingBit(ScheduledToLocalAgent), Pending, Unscheduled,
            A::Clear),
        // A task's item was started already; the hook's own item starts here.
        row(E::Launch, Running, kAnyScheduling, Running),
        row(E::Launch, Pending, schedulingBit(Unscheduled), Running),
        row(E::Interrupt, Pending, kAnyScheduling, Cancelling),
        row(E::Interrupt, Running, kAnyScheduling, Cancelling),
    };
    // schedulingTo stays kKeep because the flag set next makes write copy the scheduling status
    // from the event, such as ScheduledToRemoteAgent taken from the scheduler's decision.
    JobItemMove assign = row(E::Assign, Pending, kOffered, Pending, kKeep, A::SetFromEvent);
    assign.schedulingFromEvent = true;
    table.push_back(assign);
    // An answer leaves the build status as it is: the tracker answers an ended
    // item or one being cancelled.
    for (BuildStatus status : {Failed, Cancelling, Cancelled, Succeeded})
        table.push_back(row(E::Answered, status, kAnyScheduling, status));
    // The hook's record: what it did itself or got back, until it ended well or
    // was cancelled (a failed attempt may be tried again).
    for (BuildStatus from : {Pending, Running, Failed})
        for (BuildStatus to : {Pending, Running, Succeeded, Failed})
            table.push_back(row(E::Record, from, kAnyScheduling, to));
    // A pre-processing that ended well runs again: in full after its macros
    // were kept, or with them kept after a full one that was not needed.
    table.push_back(row(E::Record, Succeeded, kAnyScheduling, Running));
    return table;
}

std::mutex& stateLock()
{
    // One mutex covers all items and the observer, so every apply, enter and setMoveObserver call
    // is serialized, not only those that touch the same item.
    static std::mutex lock;
    return lock;
}

JobItemState::MoveObserver& moveObserver()
{
    static JobItemState::MoveObserver observer;
    return observer;
}

// The row the event takes from the item's state, or null.
const JobItemMove* findMove(const JobItemChange& change, BuildStatus from, SchedulingStatus scheduling)
{
    // Linear scan in table order; a row matches when the event and the build status are equal and
    // the item's scheduling bit is in the row's set.
    for (const JobItemMove& move : JobItemState::moves())
    {
        if (move.event != change.event || move.from != from ||
            (move.scheduling & schedulingBit(scheduling)) == 0)
            continue;
        // Progress and Record have several rows from the same status, so the reported status picks
        // the row. For example, Progress(Failed) on a Running item skips the Running-to-Succeeded
        // row and takes Running-to-Failed.
        if ((change.event == E::Progress || change.event == E::Record) && move.to != change.status)
            continue;
        return &move;
    }
    return nullptr;
}

// Checks of the event beyond the row: what the job and the answer must be.
bool meetsEventConditions(const BuildJobItemBase& item, const BuildJob* job, const JobItemChange& change)
{
    switch (change.event)
    {
    case E::Offer:
        // An offer needs the job itself and no agent assigned yet; a null job refuses it.
        return job && job->getAssignedAgent().getKey().empty();
    case E::Cancel:
        // Once the result is Delivered, a cancellation changes nothing, even though the Succeeded
        // and Failed rows would allow it; Answered is refused the same way below.
        return item.getClientResponseStatus() != Delivered;
    case E::Assign:
        // The decision must place the item on an agent; any other scheduling status in the payload
        // is refused.
        return change.scheduling == ScheduledToLocalAgent || change.scheduling == ScheduledToRemoteAgent;
    case E::Answered:
        return item.getClientResponseStatus() != Delivered;
    default:
        return true;
    }
}

void logNotApplied(const BuildJobItemBase& item, const JobItemChange& change, BuildStatus from,
                   SchedulingStatus scheduling)
{
    // A hook report that no ordinary event could make, such as Pending to Succeeded, is logged as
    // a warning; any other refusal is treated as a late event and logged at debug level, with the
    // scheduling status printed as its number.
    if (change.event == E::Progress && !JobItemState::isBuildStatusMove(from, change.status))
    {
        QUARN_LOG_WARNING(Texts::PROGRESS_MOVE_REFUSED, escapedForLog(item.getName()),
                          getBuildStatusText(from), getBuildStatusText(change.status));
        return;
    }
    QUARN_LOG_DEBUG(Texts::STATE_MOVE_REFUSED, std::string(JobItemState::eventName(change.event)),
                    escapedForLog(item.getName()), getBuildStatusText(from), static_cast<int>(scheduling));
}

} // namespace

void JobItemState::write(BuildJobItemBase& item, BuildJob* job, const JobItemMove& move,
                         const JobItemChange& change)
{
    // Agent changes are skipped when job is null, so a row that clears or sets the agent then
    // changes the item alone.
    if (move.agent == A::Clear && job)
        job->setAssignedAgent(AgentIdentifier());
    else if (move.agent == A::SetFromEvent && job)
        job->setAssignedAgent(change.agent);
    // The scheduling status comes from the event for Assign and otherwise from the row's target,
    // and is written only when it differs from the current value.
    if (move.schedulingFromEvent)
        item.setSchedulingStatus(change.scheduling);
    else if (move.schedulingTo && *move.schedulingTo != item.getSchedulingStatus())
        item.setSchedulingStatus(*move.schedulingTo);
    // Only Answered writes the client response; its rows keep the build status, so nothing else is
    // written for it.
    if (change.event == E::Answered)
        item.setClientResponseStatus(change.response);
    // A result writes the status, exit code and output together. Without a result, the build
    // status is set only when the row changes it, so a row such as Launch from Running leaves it
    // alone.
    if (change.result)
        item.setBuildResult(move.to, change.result->first, change.result->second);
    else if (move.to != move.from)
        item.setBuildStatus(move.to);
}

void JobItemState::enterFromHook(BuildJob& job)
{
    job.setAssignedAgent(AgentIdentifier());
    for (const BuildJobItemPtr& first : job.getBuildJobItems())
        for (BuildJobItemPtr item = first; item; item = item->getNextBuildJobItem())
        {
            // The last item of each chain is the compile item, and those before it are
            // pre-processings. For a chain A then B, A becomes Running (or stays Succeeded) and B
            // becomes Pending.
            const bool compile = !item->getNextBuildJobItem();
            // This is read before the status is overwritten, so a pre-processing that the hook
            // already finished keeps Succeeded.
            const bool preProcessed = item->getBuildStatus() == Succeeded;
            item->setSchedulingStatus(Unscheduled);
            item->setClientResponseStatus(NotAnswered);
            item->setBuildStatus(compile ? Pending : preProcessed ? Succeeded : Running);
        }
}

void JobItemState::enterFromAgent(BuildJob& job)
{
    // Walks only the list's own entries, not the items chained after them, and skips null entries.
    for (const BuildJobItemPtr& item : job.getBuildJobItems())
        if (item)
        {
            item->setSchedulingStatus(ScheduledFromRemoteAgent);
            item->setClientResponseStatus(NotAnswered);
            item->setBuildStatus(Pending);
        }
}

void JobItemState::markCancelling(BuildJob& copy)
{
    // Every item in every chain, compile items and pre-processings alike, becomes Cancelling; the
    // scheduling status and the agent stay as they were.
    for (const BuildJobItemPtr& first : copy.getBuildJobItems())
        for (BuildJobItemPtr item = first; item; item = item->getNextBuildJobItem())
            item->setBuildStatus(Cancelling);
}

// The other factories start from this one, so fields the event does not carry keep their defaults:
// Unscheduled, Pending, no result and NotAnswered.
JobItemChange JobItemChange::of(JobItemEvent event)
{
    JobItemChange change;
    change.event = event;
    return change;
}

JobItemChange JobItemChange::assign(const AgentIdentifier& agent, SchedulingStatus scheduling)
{
    JobItemChange change = of(E::Assign);
    change.agent = agent;
    change.scheduling = scheduling;
    return change;
}

JobItemChange JobItemChange::toAgent(JobItemEvent event, const AgentIdentifier& agent)
{
    JobItemChange change = of(event);
    change.agent = agent;
    return change;
}

JobItemChange JobItemChange::progress(BuildStatus status)
{
    JobItemChange change = of(E::Progress);
    change.status = status;
    return change;
}

JobItemChange JobItemChange::withResult(JobItemEvent event, int exitCode, const std::string& output)
{
    JobItemChange change = of(event);
    change.result = std::make_pair(exitCode, output);
    return change;
}

JobItemChange JobItemChange::record(BuildStatus status)
{
    JobItemChange change = of(E::Record);
    change.status = status;
    return change;
}

JobItemChange JobItemChange::record(BuildStatus status, int exitCode, const std::string& output)
{
    JobItemChange change = record(status);
    change.result = std::make_pair(exitCode, output);
    return change;
}

JobItemChange JobItemChange::answered(ClientResponseStatus response)
{
    JobItemChange change = of(E::Answered);
    change.response = response;
    return change;
}

const std::vector<JobItemMove>& JobItemState::moves()
{
    static const std::vector<JobItemMove> table = makeMoves();
    return table;
}

bool JobItemState::isBuildStatusMove(int from, int to)
{
    // Staying put is always allowed, so a report that repeats the current status passes.
    if (from == to)
        return true;
    // Any event and any scheduling set count here. Only Record rows are left out, because they
    // allow moves such as Pending to Succeeded that no agent event makes.
    for (const JobItemMove& move : moves())
        if (move.event != E::Record && move.from == from && move.to == to)
            return true;
    return false;
}

bool JobItemState::isKnownToScheduler(SchedulingStatus scheduling)
{
    return (kKnownToScheduler & schedulingBit(scheduling)) != 0;
}

bool JobItemState::awaitsCancellationReport(const BuildJobItemBase& item)
{
    return item.getBuildStatus() == Cancelling && isKnownToScheduler(item.getSchedulingStatus());
}

const char* JobItemState::eventName(JobItemEvent event)
{
    static const char* const names[] = {"offer",           "withdrawal",
                                        "assignment",      "build here",
                                        "start",           "requeue",
                                        "success",         "failure",
                                        "hand-back",       "hand-back here",
                                        "cancellation",    "scheduler's cancellation",
                                        "cancel end",      "cancel report",
                                        "hook's progress", "delivery failure",
                                        "answer",          "return to the scheduler",
                                        "launch",          "interruption",
                                        "hook's record"};
    // The names follow the enum's order, so the enum value indexes the array directly.
    return names[static_cast<int>(event)];
}

bool JobItemState::apply(BuildJobItemBase& item, BuildJob* job, JobItemEvent event)
{
    return apply(item, job, JobItemChange::of(event));
}

bool JobItemState::apply(BuildJobItemBase& item, BuildJob* job, const JobItemChange& change)
{
    LockOrder lockOrder(LockOrder::ItemState);
    std::lock_guard<std::mutex> guard(stateLock());
    // Both statuses are read under the lock, so the row that is found still matches when write
    // runs.
    const BuildStatus from = item.getBuildStatus();
    const SchedulingStatus scheduling = item.getSchedulingStatus();
    const JobItemMove* move = findMove(change, from, scheduling);
    // A refused event writes nothing; the caller learns of the refusal only from the false result.
    if (!move || !meetsEventConditions(item, job, change))
    {
        logNotApplied(item, change, from, scheduling);
        return false;
    }
    write(item, job, *move, change);
    // The observer is called after the write and still under the lock, with the row that was
    // applied.
    if (moveObserver())
        moveObserver()(item, *move);
    return true;
}

void JobItemState::enter(BuildJob& job, JobEntry entry)
{
    LockOrder lockOrder(LockOrder::ItemState);
    std::lock_guard<std::mutex> guard(stateLock());
    if (entry == JobEntry::FromHook)
        enterFromHook(job);
    else
        enterFromAgent(job);
}

std::shared_ptr<BuildJob> JobItemState::cancelledCopy(const BuildJob& job, const BuildJobItemBase* only)
{
    auto copy = std::make_shared<BuildJob>(job);
    // With only, the copy's item list is replaced by a single clone that has its successor cut off
    // and is marked ScheduledToRemoteAgent, before every item is set Cancelling.
    if (only)
    {
        BuildJobItemPtr given = only->clone();
        given->setNextBuildJobItem(nullptr);
        given->setSchedulingStatus(ScheduledToRemoteAgent);
        copy->getBuildJobItems().assign(1, given);
    }
    markCancelling(*copy);
    return copy;
}

std::shared_ptr<BuildJob> JobItemState::notTakenCopy(const BuildJob& job)
{
    // Starts from the copy where every item is Cancelling, then clears the assigned agent and puts
    // compile items back to NotifiedSchedulerWaiting.
    auto copy = cancelledCopy(job);
    copy->setAssignedAgent(AgentIdentifier());
    visitJobItems(*copy,
                  [](const BuildJobItemPtr& each)
                  {
                      const BuildJobItemBase& item = *each;
                      // typeid compares the exact dynamic type, so only items whose most-derived
                      // type is BuildJobItemMSVSCPP are changed, not classes derived from it.
                      if (typeid(item) == typeid(BuildJobItemMSVSCPP))
                          each->setSchedulingStatus(NotifiedSchedulerWaiting);
                  });
    return copy;
}

std::shared_ptr<BuildJob> JobItemState::handOverCopy(const BuildJob& job, const BuildJobItemBase& item)
{
    auto copy = std::make_shared<BuildJob>(job);
    BuildJobItemPtr handedOver = item.clone();
    handedOver->setNextBuildJobItem(nullptr);
    copy->getBuildJobItems().assign(1, handedOver);
    // Reuses the arrival reset directly, without taking the state lock, because only the new copy
    // is written.
    enterFromAgent(*copy);
    return copy;
}

void JobItemState::setMoveObserver(MoveObserver observer)
{
    LockOrder lockOrder(LockOrder::ItemState);
    std::lock_guard<std::mutex> guard(stateLock());
    // The observer is replaced under the state lock, so an apply that is already calling the old
    // observer finishes before the swap.
    moveObserver() = std::move(observer);
}
} // namespace Quarn::Utils::Build
