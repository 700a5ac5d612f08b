#pragma once

// The one way an agent changes a job item's state: its build status, its
// scheduling status, the job's assigned agent and the item's client response.
// Each change is an event (an offer, the scheduler's decision, a withdrawal, a
// task's start or end, a hand-back, a cancellation, the hook's report, an
// answer) applied under one lock, and only when a row of the table of moves
// allows it from the item's present state. An event that finds the item
// elsewhere is late and is not applied: its check and its write are one step,
// so that no other thread's change falls between them.
//
// What a late event means is decided here, row by row:
// - an assignment or a withdrawal on an item no longer offered (the other one
//   came first, or the item was cancelled or built here) changes nothing;
// - a take-back of a hand-over, a task's result or a start on an item being
//   cancelled changes nothing: the cancellation stands;
// - a cancellation on an item already answered changes nothing.
// The caller reads what came of the event from the answer (applied or not)
// and from the state after it.
//
// The item's build status and client response have no other writer: their
// setters are the item's private members, this module their one friend. A job
// enters an agent's list in the states set here (enter), and the copies that
// go out in messages are made here (cancelledCopy, notTakenCopy, handOverCopy).
//
// Lock order: the state lock (LockOrder::ItemState) is taken after the agent's
// locks and before the item's and the job's own locks, which it takes to write.

#include "utils/Build/AgentIdentifier.h"
#include "utils/Build/BuildJobItemStatus.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Quarn::Utils::Build
{
class BuildJob;
class BuildJobItemBase;

// What happened to the item, and who says so.
enum class JobItemEvent
{
    Offer,             // the status client sent the offer to the scheduler
    Withdraw,          // the offer was not sent, or its connection ended: offered again later
    Assign,            // the scheduler's decision on the offer (its agent, local or remote)
    BuildHere,         // this agent builds it: no scheduler, a refused option, hand-overs used up
    Start,             // the dispatch thread or the compile step starts its task
    Requeue,           // its task did not start, or a look-up missed: it waits for a slot again
    Succeed,           // its task, the remote task, or the hook (pre-processing) ended it well
    Fail,              // its task, the remote task, a refusal or the hook ended it badly
    HandBack,          // a hand-over to another agent failed: back to the scheduler
    HandBackHere,      // a hand-over failed for the last time, or its failure is to be confirmed: built here
    Cancel,            // its job leaves this agent (its connection ended, its session was cancelled)
    SchedulerCancel,   // the scheduler cancels a job this agent builds for another
    CancelEnded,       // the task of a cancelled item saw the cancellation
    CancelReported,    // a status told the scheduler of the cancellation
    Progress,          // the hook reports the status of one of its items
    DeliveryFailed,    // a result that succeeded could not be delivered: answered as failed
    Answered,          // the result went to the client (or could not)
    ReturnToScheduler, // registered again: an item built here only for the scheduler's absence, not started
    Launch,            // the compile step launches the compiler (a task's item, or the hook's own)
    Interrupt,         // the hook's run is interrupted: its items end at its next check
    Record             // the hook records what came of its own work on its own item
};

// Where a job comes from when it enters an agent's list.
enum class JobEntry
{
    FromHook, // this machine's hook submitted it
    FromAgent // another agent handed its compile item over
};

// The scheduling statuses a move starts from, one bit per status.
using SchedulingSet = unsigned;
constexpr SchedulingSet schedulingBit(SchedulingStatus status)
{
    return 1u << static_cast<unsigned>(status);
}
inline constexpr SchedulingSet kAnyScheduling = 0x1f;

// What a move does with the job's assigned agent.
enum class AgentChange
{
    Keep,
    Clear,
    SetFromEvent
};

// One row of the table of moves: the event, the state it starts from and the
// state it leaves. A scheduling target of nullopt keeps the scheduling status;
// `fromEvent` takes it from the event (the scheduler's decision).
struct JobItemMove
{
    JobItemEvent event;
    BuildStatus from;
    SchedulingSet scheduling;
    BuildStatus to;
    std::optional<SchedulingStatus> schedulingTo;
    AgentChange agent;
    bool schedulingFromEvent;
};

// An event with what it carries.
struct JobItemChange
{
    JobItemEvent event;
    // Assign: the scheduler's agent; BuildHere, HandBackHere: this agent.
    AgentIdentifier agent;
    // Assign: ScheduledToLocalAgent or ScheduledToRemoteAgent.
    SchedulingStatus scheduling = Unscheduled;
    // Progress, Record: the status the hook reports or records.
    BuildStatus status = Pending;
    // Succeed, Fail, DeliveryFailed, Record: the exit code and output written with it.
    std::optional<std::pair<int, std::string>> result;
    // Answered: what came of the answer.
    ClientResponseStatus response = NotAnswered;

    static JobItemChange of(JobItemEvent event);
    static JobItemChange assign(const AgentIdentifier& agent, SchedulingStatus scheduling);
    static JobItemChange toAgent(JobItemEvent event, const AgentIdentifier& agent);
    static JobItemChange progress(BuildStatus status);
    static JobItemChange withResult(JobItemEvent event, int exitCode, const std::string& output);
    static JobItemChange record(BuildStatus status);
    static JobItemChange record(BuildStatus status, int exitCode, const std::string& output);
    static JobItemChange answered(ClientResponseStatus response);
};

class JobItemState
{
public:
    // The table of moves: every row an event may take.
    static const std::vector<JobItemMove>& moves();
    // Whether some event of an agent moves a build status from one value to
    // another (any value to itself is allowed); the hook's own records are not
    // asked.
    static bool isBuildStatusMove(int from, int to);
    // Whether the scheduler knows of an item in this scheduling status (offered,
    // or handed over by its decision): a cancellation waits for a status to tell it.
    static bool isKnownToScheduler(SchedulingStatus scheduling);
    // Cancelling, known to the scheduler: the next status reports it.
    static bool awaitsCancellationReport(const BuildJobItemBase& item);
    // The event's name, for log lines.
    static const char* eventName(JobItemEvent event);

    // Applies the event to the item (and to the job's assigned agent, where the
    // move changes it; `job` may be null when the move keeps it). True when a
    // row allowed it and it was applied; false, with nothing changed, when the
    // item's state is not one the event moves from (a late event, logged at
    // debug level; a report of the hook's that no row allows is logged as a
    // warning). Offer also needs a job with no assigned agent.
    static bool apply(BuildJobItemBase& item, BuildJob* job, const JobItemChange& change);
    static bool apply(BuildJobItemBase& item, BuildJob* job, JobItemEvent event);

    // The states a job enters an agent's list in, whatever its sender wrote:
    // from the hook, unassigned, every item unscheduled and not answered, the
    // compile items Pending and the pre-processings Running (Succeeded when
    // the hook says so); from another agent, its compile item Pending,
    // scheduled from that agent and not answered.
    static void enter(BuildJob& job, JobEntry entry);
    // A copy of the job for the scheduler to learn that this agent builds none
    // of it: every item Cancelling. With `only`, the copy holds that item alone
    // (without the item after it), handed over by the scheduler's decision.
    static std::shared_ptr<BuildJob> cancelledCopy(const BuildJob& job,
                                                   const BuildJobItemBase* only = nullptr);
    // A copy of the job for the scheduler to learn that this agent did not take
    // its decision: every item Cancelling, the job placed nowhere and its
    // compile items still offered.
    static std::shared_ptr<BuildJob> notTakenCopy(const BuildJob& job);
    // The copy of a job that hands `item` over to another agent: that item
    // alone, Pending, scheduled from this agent and not answered.
    static std::shared_ptr<BuildJob> handOverCopy(const BuildJob& job, const BuildJobItemBase& item);

    // For tests: called under the state lock with each item and the row applied to it.
    using MoveObserver = std::function<void(const BuildJobItemBase&, const JobItemMove&)>;
    static void setMoveObserver(MoveObserver observer);

private:
    // The writes, under the state lock (the item's setters are for these alone).
    static void write(BuildJobItemBase& item, BuildJob* job, const JobItemMove& move,
                      const JobItemChange& change);
    static void enterFromHook(BuildJob& job);
    static void enterFromAgent(BuildJob& job);
    static void markCancelling(BuildJob& copy);
};
} // namespace Quarn::Utils::Build
