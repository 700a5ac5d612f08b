#pragma once

// The agent's single owner of build jobs. Every job that reaches the agent is
// entered into the job list; from there it gets build slots, is started on the
// task pool by the dispatch thread "Builder", is tracked for the connection that
// waits for its result and leaves the list when its result is delivered or it is
// cancelled. While idle, a timer purges old hook logs, old work directories and
// the cache.
//
// A job item's state (build status, scheduling status, the job's assigned
// agent, the client response) changes only through JobItemState's events,
// each checked against its table of moves under that module's one lock.
//
// Who owns what: the Builder owns the job list, under jobsLock: the jobs,
// the connections they came on, and the cancelled jobs out of the list that
// the next status reports (cancellationsToReport: a job moves from the list
// into it in one step under the list's write lock, so that a status or the
// scheduler's absence finds it in one of the two, never in neither). With the
// list it keeps what dispatch notes per item of it (the look-ups started,
// under their own leaf lock), the task pool and the dispatch thread; the
// remote tasks that have other agents build its items run on that pool, so
// starting and cancelling them stays here. It composes the parts that own the
// rest, each with its own lock:
//   - BuildSlots: the slots, their count and the pre-processings without one;
//   - HandOvers: the hand-overs of its items to other agents, their reports
//     and costs;
//   - RemoteJobs: what it keeps for the jobs it takes from other agents
//     (their session folders, input files, compile bounds and files, the work
//     folder's want of space);
//   - SchedulerExchange: the offers, decisions, withdrawals and cancellations
//     with the scheduler, the items kept here for its absence or placed by it,
//     the decisions not taken and the queue statistics; it walks the job list
//     only under the list's lock (lockJobList);
//   - for every item, JobItemState.
// The Builder's calls for those parts forward to them.
//
// Locks, in the one order they may be taken (a lock is never taken while one
// later in the list is held, nor while another of its own rank is held, but
// for jobsLock's read inside its read); each names its rank
// (utils/LockOrder.h), which checks the order in every build and ends the
// program at a reversed one:
//   0. Builder::instance()'s mutex (rank BuilderInstance), held while the Builder is made,
//   1. jobsLock (rank Jobs; its read lock may be taken again inside its read
//      lock, its write lock never while it is held),
//   2. BuildSlots' lock (rank Slots),
//   3. SchedulerExchange's queueStatsLock (rank Stats),
//   4. RemoteJobs' foldersLock (rank SessionFolders),
//   4a. the task pool's own lock (rank TaskPool), taken when a task starts, or
//      the tasks are listed, under jobsLock,
//   5. the leaves (rank Leaf), under which no other lock of the agent is taken:
//      lookedUpItemsLock, notPurgedLock, the environment file's mutex,
//      SchedulerExchange's placementsLock, HandOvers' lock, HandOverCosts'
//      mutex, ProgressDigests' lock, the session record's mutex, the scheduler
//      clients' socket, abort and cluster-information mutexes and the status
//      client's instance mutex, a remote task's socket mutex and the remote
//      tasks' checks and output mutexes,
//   6. JobItemState's lock (rank ItemState),
//   7. the cache's, in their own order (utils/Cache.h; ranks CachePurge to
//      CacheDiskSpace),
//   8. the library's (utils/LockOrder.h): a cache entry's or operation's own lock
//      (CacheRecord), BuildEnvironmentManager's mutex (Environments), a build
//      environment's (Environment), a slot's own lock (Slot), a job's (Job), an
//      item's (Item; an item's copy reads the item it copies), the lock of the
//      item after it in its chain (NextItem), the open connections' mutex
//      (OpenConnections), the path, tracker-file and environment-file mutexes
//      (LibraryLeaf), the line budgets' (LineBudget),
//      the waiter sets' mutex (Waiters: updateWaiters, trackerWaiters) and a
//      socket deadline's (SocketDeadline).

#include "agent/BuildSlots.h"
#include "agent/BuilderTask.h"
#include "agent/HandOvers.h"
#include "agent/JobListLock.h"
#include "agent/ProgressDigests.h"
#include "agent/RemoteJobs.h"
#include "agent/SchedulerExchange.h"
#include "agent/SlotTurns.h"
#include "platform/ProcessConfinement.h"
#include "utils/Build/AgentIdentifier.h"
#include "utils/Build/BuildEnvironmentManager.h"
#include "utils/Build/BuildJob.h"
#include "utils/Build/BuildJobMap.h"
#include "utils/Build/BuildQueueStats.h"
#include "utils/Build/BuildSlot.h"
#include "utils/Build/SchedulerInfo.h"
#include "utils/Messages/MsgSchedulerAgentStatus.h"
#include "utils/RankedRWLock.h"
#include "utils/Semaphores.h"

#include <Poco/AutoPtr.h>
#include <Poco/Mutex.h>
#include <Poco/RWLock.h>
#include <Poco/Semaphore.h>
#include <Poco/Timer.h>
#include <Poco/Timestamp.h>
#include <Poco/Types.h>
#include <Poco/Util/AbstractConfiguration.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace Poco
{
class Task;
class TaskManager;
class Thread;
class ThreadPool;
} // namespace Poco

namespace Quarn::Platform
{
class OpenedFolder;
}

namespace Quarn::Utils
{
class MsgStreamSocket;
}

namespace Quarn::Utils::Messages
{
class MsgBuildJobSendInputFile;
}

namespace Quarn::Agent
{
class BuilderThreadRunnable;

// The connection a job arrived on, as the network server names it: an id of its
// own, whether the connection was handshaken as the hook ("quarn-cl"), and for
// the hook the account at its far end (-1 when unknown), whose jobs take the
// slots in turn with the other accounts' (SlotTurns).
struct JobConnection
{
    Poco::UInt64 id = 0;
    bool fromHook = false;
    long account = -1;
};

// What the Builder reads of the rest of the agent. The program's context reads
// the application and the status client; tests give their own.
struct BuilderContext
{
    // This agent's identifier (its uuid is the cache's agent and the slots'
    // requesting key).
    std::function<Utils::AgentIdentifier()> thisAgent;
    // A copy of the status client's cached cluster information, online only
    // while its connection is registered.
    std::function<Utils::Build::SchedulerInfo()> schedulerInfo;
    // The folder of get-vcvarsall.bat.
    std::string applicationDirectory;
    // Where the hook writes its logs and response-file copies.
    std::string logDirectory;
    // The default of builder.temporary_work_path.
    std::string workTempDirectory;

    static BuilderContext fromApplication();
};

class Builder
{
public:
    // The Builder; created from the application on first use.
    static Builder& instance();

    // Sets up the work path, the build environments (ends the process with exit
    // code 1 when get-vcvarsall.bat is missing), the slots, the task pool, the
    // dispatch thread and the housekeeping timer, and makes itself the instance.
    // Before anything starts it reads the settings its tasks use: a
    // troubleshooting pause that is not a number, or number_of_build_slots 0,
    // throws (logged with the key) and nothing is set up.
    Builder(Poco::Util::AbstractConfiguration& config, BuilderContext context);
    Builder(const Builder&) = delete;
    Builder& operator=(const Builder&) = delete;
    // Stops, joins the dispatch thread, cancels the tasks and waits for them,
    // stops the timer and releases the jobs.
    virtual ~Builder();

    // Sets the stop flag and wakes the dispatch thread; the timer stops at its
    // next tick, the purges between two entries.
    virtual void stop();
    // Stops and empties the job list.
    virtual void shutdown();

    // --- Job queues ---------------------------------------------------------
    // Rebuilds the job for this agent's work directory and enters it, recording
    // the connection it arrived on. While the cluster is offline (no registered
    // status connection) the agent builds it itself (its unscheduled items become
    // scheduled to the local agent), as it does a compile item with an option
    // other agents refuse (keepRefusedItemsHere). False, and nothing entered, for
    // a job whose session is not UUID text. Its items' paths are rebuilt below
    // `workPath` when given (another agent's job: the folder made for it).
    virtual bool enqueueBuildJob(const Utils::Build::BuildJobPtr& job, const JobConnection& connection,
                                 const std::string& workPath = std::string());
    virtual std::pair<Utils::Build::BuildJobPtr, Utils::Build::BuildJobItemPtr>
    findBuildJob(const std::string& jobUuid, const std::string& itemUuid);
    // Has this agent build the item of its own job itself, never offering it for
    // another agent: the job is assigned to this agent and the item scheduled to
    // it. The caller wakes the dispatch thread.
    void buildOnThisAgent(Utils::Build::BuildJob& job, const Utils::Build::BuildJobItemPtr& item);
    // The hook's report on an item; false when the job or item is unknown.
    // Malformed hashes are not stored (a warning names the job).
    virtual bool updateBuildJobProgress(const std::string& jobUuid, const std::string& itemUuid, int status,
                                        const std::string& senderHost, const std::string& clExeArgsHash,
                                        const std::string& preProcFileHash);
    // The digest of the compile item's input that the progress report made this
    // agent compute for that very item object from `input`, once; empty when
    // there is none (see ProgressDigests).
    std::string takeProgressDigest(const Utils::Build::BuildJobItemPtr& item, const std::string& input);
    // Delivers every result of the job on the socket, blocking until nothing of
    // it is pending; a cancelled item is answered with a failing result. The job
    // then leaves the list; true. False, with the job left as it is, as soon as
    // the socket's peer has left (the end of its connection cancels the job).
    // A result is sent in at most kDeliveryRounds rounds: one whose peer
    // answers each with anything but an acknowledgement is then not delivered.
    // With Tracking::ReportRunning the peer (a hook) is also told, every
    // kRunningReportMilliseconds while a compile item of the job is Running,
    // that it still runs (BuildJobProgress with that status and no hashes): the
    // sign of life the hook's wait counts from.
    enum class Tracking
    {
        ResultsOnly,
        ReportRunning
    };
    virtual bool trackBuildJob(const Utils::Build::BuildJobPtr& job, Utils::MsgStreamSocket& socket,
                               Tracking tracking = Tracking::ResultsOnly);
    static constexpr long kRunningReportMilliseconds = 1000;
    static constexpr int kDeliveryRounds = 3;
    // The hook asks for a compile item's result only once it has pre-processed
    // the source well, so the request moves on a pre-processing item whose
    // report has not come (lost, or not read yet behind the request): it is
    // Succeeded when the compile item's input is there (without the report's
    // hashes, so that no cache is asked), and otherwise Failed with the compile
    // item, whose failure the hook then confirms with the source's own compile.
    // Called when the hook's request for the result arrives.
    void settlePreProcessingOnResultRequest(const Utils::Build::BuildJobPtr& job);
    virtual Poco::UInt32 getNumberOfBuildJobs();
    // The records kept per item of the list (look-ups started, digests of
    // inputs, offers and placements): none once every job left it.
    size_t countItemRecords();

    // --- Remote builds: this agent builds for another ---------------------------
    // True when this agent's cache holds the result of an item of the job (read
    // only, not entered).
    virtual bool checkCacheForJob(const Utils::Build::BuildJobPtr& job);
    // Receives the input file that the message announces on the connection
    // (RemoteJobs::receiveInputFile).
    virtual InputFileReception receiveInputFile(Utils::MsgStreamSocket& socket,
                                                const Utils::Messages::MsgBuildJobSendInputFile& message,
                                                Poco::UInt64 connectionId);
    // The connection of another agent ended: the folder of a job it never
    // handed over goes (RemoteJobs::connectionEnded).
    void agentConnectionEnded(Poco::UInt64 connectionId);
    // Enters a job that another agent sends: it must name an initiating agent
    // other than this one and hold exactly one compile item of a pre-processed
    // file, which becomes Pending and scheduled from a remote agent, its paths
    // below the folder made for it (RemoteJobs::takeFolderForJob); the
    // include-search options give way to "/X" (withoutIncludeSearch). The
    // caller has refused a job with a compiler option that is not allowed
    // (refuseToBuildForAnotherAgent, the one check of them for such jobs).
    // The refusal's text, empty when entered.
    virtual std::string enqueueBuildJobFromAgent(const Utils::Build::BuildJobPtr& job,
                                                 Poco::UInt64 connectionId);
    // Why this agent does not build a job that another agent sends, so that its
    // own agent builds it: this agent cannot confine compiles (it said so once
    // at its start), or a compile item carries a compiler option that is not
    // allowed (findDisallowedOption). Empty when it may build it.
    std::string refuseToBuildForAnotherAgent(const Utils::Build::BuildJob& job) const;
    // Whether this machine's kernel confines compiles (read once at the start).
    bool canConfineCompiles() const { return !confinementMissing; }
    // The bounds of every compile, and what a compile for another agent may
    // write in its folder together (RemoteJobs).
    Platform::ConfinementRules remoteCompileBounds() const;
    unsigned long long remoteCompileFolderBytes() const;
    // The record of the folders this agent makes in its work path (session
    // folders for other agents' jobs, private folders of its own compiles).
    SessionFolderRecord& getMadeFolderRecord();
    // The job and item, when the job arrived on that connection; nulls otherwise.
    virtual std::pair<Utils::Build::BuildJobPtr, Utils::Build::BuildJobItemPtr>
    findBuildJobOfConnection(const std::string& jobUuid, const std::string& itemUuid,
                             Poco::UInt64 connectionId);

    // --- Remote builds: another agent builds for this one -------------------------
    // A BuilderTaskRemote for the item on the task pool; false when no thread is free.
    bool startRemoteTask(const Utils::Build::BuildJobPtr& job, const Utils::Build::BuildJobItemPtr& item);
    // Cancels the remote build task of every item being cancelled: its
    // connection is shut down, so that a wait for the other agent ends at once.
    void cancelRemoteTasksOfCancelledItems();
    // How long a remote build task waits for the remote agent's result.
    int getRemoteBuildResultTimeoutSeconds() const;
    // The most hand-overs of one item to other agents: after that many failed,
    // this agent builds it itself.
    static constexpr int kMaxHandOvers = 2;
    // Counts a hand-over of the item to another agent; the count with this one.
    int countHandOver(const std::string& itemUuid);
    // Records how a hand-over to the agent ended (a failure: whether the agent
    // could not be reached at all, whether its compile failed), for the next
    // status; at most MsgSchedulerAgentStatus::kMaxHandOvers wait, the oldest
    // are dropped first.
    void reportHandOver(const std::string& agentUuid, bool succeeded, bool unreachable = false,
                        bool compileFailed = false);
    Utils::Messages::HandOverReports takeHandOverReports();
    // What hand-overs to other agents cost against compiles here, for the statuses.
    HandOverCosts& getHandOverCosts() { return handOvers.costs(); }
    // An input file of `bytes` reached the agent and was taken in `seconds`
    // (`gaveUp`: a send given up as slower than a build here, measured over
    // its last part); a first figure of that agent, or a send given up, is
    // told to the scheduler at once.
    void noteInputSent(const std::string& agentUuid, Poco::UInt64 bytes, double seconds, bool gaveUp = false);
    // Whether a compile could take a slot of this agent now.
    bool hasFreeCompileSlot();
    // A hand-over of the item to `remoteAgentUuid` failed (no connection, input
    // refused, no result, a broken result, the agent stopping): reported to the
    // scheduler (`unreachable`: the agent could not be reached at all); the item
    // goes back to the scheduler, Pending and unscheduled, unless it went to
    // other agents kMaxHandOvers times: then this agent builds it. A
    // cancellation that came first stands: the item is left as it is. True when
    // it went back to the scheduler.
    bool takeBackFailedHandOver(Utils::Build::BuildJob& job, const Utils::Build::BuildJobItemPtr& item,
                                const std::string& remoteAgentUuid, bool unreachable = false);
    // The compile of the item failed on `remoteAgentUuid`, which was counted as
    // a failed hand-over to it at once, and this agent builds it to confirm:
    // when the compile here succeeds, the failure was the other agent's and
    // stays counted; when it fails too, the hand-over counts as a good one
    // (the source fails).
    void confirmRemoteFailure(const std::string& itemUuid, const std::string& remoteAgentUuid);
    // The item's compile here failed with the compiler's own report, not at a
    // bound of the sandbox: a failure it was built to confirm is the source's
    // own, and its result tells the hook so (no further compile confirms it).
    void ownCompileFailed(const std::string& itemUuid) { handOvers.noteCompileFailed(itemUuid); }
    // True while the work folder lacks the space an input file of another
    // agent needed (RemoteJobs::isWorkSpaceFull).
    bool isWorkSpaceFull();

    // --- Wake-ups -------------------------------------------------------------
    virtual void addSemaphore(Poco::Semaphore* semaphore);
    virtual void removeSemaphore(Poco::Semaphore* semaphore);
    virtual void waitSemaphore(Poco::Semaphore& semaphore, long milliseconds);
    virtual void waitSemaphore(Poco::Semaphore& semaphore);
    virtual bool tryWaitSemaphore(Poco::Semaphore& semaphore, long milliseconds);
    // Counts the change, then signals every waiter registered now.
    virtual void broadcastBuildJobsUpdated();
    // The changes broadcast so far. A waiter that registers its semaphore late
    // compares it with the count it saw last, so that a change broadcast before
    // it registered is not lost.
    Poco::UInt64 getJobsUpdateCount() const { return jobsUpdates.load(); }
    void broadcastBuildJobTrackers();

    // --- Slots and dispatch ---------------------------------------------------
    virtual Poco::Int32 assignBuildSlot(const std::string& jobUuid, const std::string& itemUuid,
                                        Poco::Int32 buildType, const std::string& inputFileName,
                                        const std::string& requestingAgentKey);
    virtual Poco::Int32 assignBuildSlotForRunningPreProcessing(const Utils::Build::BuildJobPtr& job);
    virtual bool releaseBuildSlot(const std::string& jobUuid, const std::string& itemUuid);
    // A task of the item on this agent ended: unless the item went back to
    // Pending or runs again, the slot of a task that `holdsSlot` (a compile) is
    // free at once, whether or not its result has been fetched, and an item
    // built to confirm another agent's failure reports how that hand-over
    // ended (see confirmRemoteFailure).
    void compileEnded(const Utils::Build::BuildJob& job, const Utils::Build::BuildJobItemPtr& item,
                      bool holdsSlot);
    virtual bool releaseBuildSlotAt(Poco::Int32 index);
    // Both replace the slot list with `count` (or the configured number of)
    // slots; the slots of items running stay theirs and busy, so a
    // re-registration never lets more compilers run than slots. A
    // smaller count takes effect as those slots are freed.
    virtual void setNumberOfBuildSlots(Poco::UInt32 count);
    virtual void reloadNumberOfBuildSlots();
    // The slots: with `deep`, copies; otherwise the Builder's own.
    virtual Utils::Build::BuildSlotVector getBuildSlots(bool deep);
    virtual Poco::UInt32 getNumberOfBuildSlots() const;
    // The troubleshooting pauses of a local build task, read at construction:
    // after a compiler's launch and success (-1: none), and between two looks
    // at a running compiler.
    int getSleepAfterSubmissionMillisecs() const { return sleepAfterSubmissionMillisecs; }
    int getSleepWhenWaitingMillisecs() const { return sleepWhenWaitingMillisecs; }
    // The largest input of a job of this machine's hook that the agent
    // compiles (builder.hook_input_megabytes, read at construction).
    unsigned long long getHookInputBytes() const { return hookInputBytes; }
    // The dispatch thread's body; returns when stopping.
    virtual void dispatchJobs();
    virtual void onDispatchFinished();
    // A task was given an item that is no compile item, which only the hook
    // builds: the item fails at once (unless a cancellation came first), so
    // that the task ends it and frees what it holds.
    void endItemThatIsNoCompile(Utils::Build::BuildJob& job, Utils::Build::BuildJobItemBase& item);
    // A BuilderTask doing that step of the item on the task pool; false when no
    // thread is free.
    bool startLocalTask(const Utils::Build::BuildJobPtr& job, const Utils::Build::BuildJobItemPtr& item,
                        BuilderTask::Step step);

    // --- Cancellation ---------------------------------------------------------
    // A session cancel and the end of the connection a job arrived on take every
    // such job out of the list whatever its state, a finished one whose result
    // nobody fetched included: its slots are freed, an item not answered yet
    // becomes Cancelled and the work files of results never delivered are
    // removed. A job the scheduler must first learn is cancelled leaves the list
    // too; its item stays Cancelling, among the cancellations to report, until
    // the next status has told the scheduler. A session cancel leaves the jobs
    // this agent builds for other agents to their own connections.
    virtual void cancelBuildJobsForSession(const std::string& sessionUuid);
    virtual void cancelBuildJobsForConnection(Poco::UInt64 connectionId);
    // True while a job submitted on the connection is in the list: its peer
    // may be silent for as long as the job waits (its hook asks for the result
    // only when a worker of its own is free).
    bool holdsJobsOfConnection(Poco::UInt64 connectionId);
    virtual void moveCancellingJobsToHistory(bool flag, const Utils::Build::BuildJobMap& cancelling);

    // --- Scheduler exchange (SchedulerExchange's, whose functions say more) ------
    // Fills the jobs to offer to the scheduler and the jobs it must learn are
    // cancelled (at most 100 each, the Builder's own objects) and counts every
    // other visited item into `stats`, which also become the queue statistics.
    // The flag is not used.
    virtual void collectJobsForScheduler(bool flag, Utils::Build::BuildJobMap& forScheduling,
                                         Utils::Build::BuildJobMap& forCancelling,
                                         Utils::Build::BuildQueueStats& stats);
    // The offered compile item of each chain becomes "notified, waiting" (flag
    // true) or "scheduled to this agent" (false).
    virtual void markJobsNotifiedToScheduler(bool flag, const Utils::Build::BuildJobMap& offered);
    // A status that offered them was not sent: the items still waiting for the
    // scheduler become unscheduled again and are offered with the next status.
    virtual void unmarkJobsNotifiedToScheduler(const Utils::Build::BuildJobMap& offered);
    // The status connection was lost or replaced: every item of this agent's own
    // jobs that waits for the scheduler's decision becomes unscheduled again and
    // is offered with the next status.
    virtual void withdrawOffersFromScheduler();
    // True while an item of this agent's own jobs waits for the scheduler's
    // decision on its offer.
    virtual bool hasOffersWaitingOnScheduler();
    // The offers the scheduler has left undecided for `bound` are built here,
    // as many as this agent's free slots take; the scheduler learns with the
    // next status that they are taken back. With `schedulerSilent` (its
    // connection is given up, which drops its offers) they are kept here for its
    // absence instead, so that those not started go back to it once it answers
    // again. True when one was.
    virtual bool buildUndecidedOffersHere(const Poco::Timespan& bound, bool schedulerSilent = false);
    // The agent has no registered status connection: every own job that waits
    // for the scheduler (unscheduled or offered, undecided) is built here, and a
    // cancelled one that the scheduler was still to be told of leaves the list.
    // True when a job was taken back so.
    virtual bool buildOwnJobsWithoutScheduler();
    // The status connection is registered again after the scheduler's absence:
    // the compile items of this agent's own jobs that it marked to build here
    // only for that absence (buildOwnJobsWithoutScheduler, or entered while
    // offline) and that have not started go back to the scheduler, Pending and
    // unscheduled, and are offered with the next status. True when one went.
    virtual bool returnJobsKeptForSchedulerAbsence();
    // The compile item of this agent's own job ended served from a cache (this
    // agent's look-up, or the other agent's the scheduler chose): no status
    // shows it in a slot, so the slot the scheduler holds for it would stay
    // held to its bound. When the scheduler placed the item, the job is
    // reported as cancelled with the next status (as a decision not taken is),
    // which frees that slot; the job itself is not touched.
    void noteServedFromCache(const Utils::Build::BuildJob& job, const Utils::Build::BuildJobItemPtr& item);
    // The scheduler's decisions for jobs this agent offered.
    virtual void assignScheduledJobs(const Utils::Build::BuildJobMap& scheduled);
    // The item of the job, which the scheduler gave to the job's assigned agent
    // (another one), is built here instead (that agent refused it, or the
    // hand-over failed for the last time): the decision goes back to the
    // scheduler as a cancellation of the job with the next status, so that it
    // frees the slot it keeps on that agent at once. Call before the job is
    // assigned to this agent.
    void giveBackDecision(const Utils::Build::BuildJob& job, const Utils::Build::BuildJobItemPtr& item);
    // The scheduler's cancellations of jobs this agent builds for other agents.
    virtual void cancelScheduledJobs(const Utils::Build::BuildJobMap& cancelling);
    virtual void addItemToQueueStats(const Utils::Build::BuildJob& job,
                                     const Utils::Build::BuildJobItemPtr& item,
                                     Utils::Build::BuildQueueStats& stats);
    virtual Utils::Build::BuildQueueStats getBuildQueueStats();
    // The job list and the cancellations to report, held under the list's lock
    // for a part that walks them (see JobListLock).
    JobListLock lockJobList(JobListLock::Hold hold);

    // --- Work directories, environments, housekeeping -------------------------
    virtual std::shared_ptr<Utils::Build::BuildEnvironmentManager> getBuildEnvironmentManager();
    virtual std::string getTemporaryWorkPath() const;
    virtual std::string makeOutputDirectory(const std::string& filePath);
    virtual std::string getWorkDirectoryUuid() const;
    virtual std::string makeWorkDirectory() const;
    virtual Poco::Int32 getPurgeOlderThanDays() const;
    // Writes the session's quarn-agent.env once (the first job decides it).
    virtual void writeEnvironmentFile(const Utils::Build::BuildJobPtr& job,
                                      const std::map<std::string, std::string>& variables);
    // The housekeeping timer's callback.
    virtual void onTimer(Poco::Timer& timer);
    virtual void doHousekeeping();
    virtual void purgeOldLogFiles();
    virtual void purgeOldWorkDirectories();

    const Poco::Util::AbstractConfiguration& getConfiguration() const { return *config; }
    const BuilderContext& getContext() const { return context; }
    bool isStopping() const { return stopping.load(); }

private:
    void initWorkDirectoryUuid();
    void loadTemporaryWorkPath();
    // Before anything else runs: ends what the confined compiles of an earlier
    // run, killed with it, left running (Platform::ConfinedGroups, recorded in
    // the work path), and records this run's.
    void endCompilesOfEarlierRuns();
    // Asks once whether compiles can be confined here and says so.
    void logConfinement();
    // number_of_build_slots (default the processor count); 0 or more than
    // Utils::ConfigKeys::kMaxNumberOfBuildSlots throws
    // Poco::InvalidArgumentException naming the key.
    Poco::UInt32 readNumberOfBuildSlots() const;
    void readTroubleshootingPauses();
    void createTaskPool();
    void preLoadBuildEnvironments();
    // What one pass of the dispatch thread did.
    enum class DispatchOutcome
    {
        Idle,    // nothing to start
        Started, // one job started: the next pass follows at once
        NoThread // a start failed for want of a free pool thread
    };
    DispatchOutcome dispatchPass(Poco::Timestamp& lastWaitingLog);
    // Gives the hook's running pre-processings the free slots (those the
    // scheduler assigned here) and counts the ones left without a slot; the
    // caller holds the jobs' read lock.
    void holdSlotsForPreProcessing();
    // A slot for the compile item, unless the free ones are owed to
    // pre-processings that run without a slot: then -1.
    Poco::Int32 assignCompileSlot(const Utils::Build::BuildJob& job,
                                  const Utils::Build::BuildJobItemPtr& item);
    // Starts the look-up of a compile item that this agent's cache may hold,
    // without a build slot, so that a hit never waits for the slots that
    // compiles and the hook's pre-processings hold. None when the item's next
    // step is its compile (after a miss, or when it cannot be looked up),
    // which waits for a slot in its holder's turn; else whether a task started.
    std::optional<bool> startLookUp(const Utils::Build::BuildJobPtr& job,
                                    const Utils::Build::BuildJobItemPtr& item);
    // A job waiting for a slot to compile, and whose it is (slotHolderOf);
    // `offered`: its item still waits for the scheduler's decision.
    struct WaitingCompile
    {
        std::string holder;
        Utils::Build::BuildJobPtr job;
        Utils::Build::BuildJobItemPtr item;
        bool offered = false;
    };
    // Starts the compile of one of the waiting jobs (each the first of its
    // holder, in the order they came, or else its first undecided offer) in
    // a free slot: the holder's whose turn it is (SlotTurns). An undecided
    // offer takes part only when its holder holds fewer slots here than
    // another holder: the scheduler, which knows no accounts, would give the
    // slot to the offers that came first. Such an offer chosen is taken back
    // from the scheduler and built here (SchedulerExchange::takeOfferHere),
    // looked up and compiled in one task in the slot. None when no slot is
    // free for the chosen job (or its offer was decided meanwhile), else
    // whether a task started. The caller holds the jobs' read lock.
    std::optional<bool> startCompileInTurn(const std::vector<WaitingCompile>& waiting);
    // Whose the job's slots are: the account of the hook that submitted it, or
    // the agent that handed it over. The caller holds the jobs' lock.
    std::string slotHolderOf(const std::string& key, const Utils::Build::BuildJob& job) const;
    // Marks the item looked up; false when it was already.
    bool markLookedUp(const std::string& itemUuid);
    void forgetLookedUp(const std::string& itemUuid);
    // Starts the item's task on the task pool with the item Running; the task
    // manager takes the task, and deletes it when it cannot start. When no
    // thread is free the item goes back to Pending (unless a cancellation came
    // meanwhile) and the answer is false.
    bool startTask(const Utils::Build::BuildJobItemPtr& item, Poco::Task* task);
    // The hook reported the pre-processing ended well: when the compile item's
    // input is larger than builder.hook_input_megabytes (its size as the file
    // system gives it, a sparse file's too), the compile item fails at once
    // with the agent's refusal, so that no slot, look-up or other agent takes
    // it, and the hook builds the source itself. True when it was refused.
    bool refuseOversizedInput(Utils::Build::BuildJob& job, const Utils::Build::BuildJobItemPtr& item);
    // Applies the hook's report on the item under the list's write lock; a
    // pre-processing that is no longer running frees its slot. False when no
    // row of the table allows it.
    bool applyProgress(const Utils::Build::BuildJobPtr& job, const Utils::Build::BuildJobItemPtr& item,
                       Utils::Build::BuildStatus status);
    // Tells the tracker's peer that the item still runs (see trackBuildJob).
    static void reportRunning(const Utils::Build::BuildJob& job, const Utils::Build::BuildJobItemBase& item,
                              Utils::MsgStreamSocket& socket);
    void findFinishedAndPendingItems(const Utils::Build::BuildJobPtr& job,
                                     Utils::Build::BuildJobItemPtr& finished,
                                     Utils::Build::BuildJobItemPtr& pending);
    void sendBuildJobResult(const Utils::Build::BuildJobPtr& job, const Utils::Build::BuildJobItemPtr& item,
                            Utils::MsgStreamSocket& socket);
    // Sends the item's result; false when the send failed.
    bool sendResultMessage(const Utils::Build::BuildJobPtr& job, const Utils::Build::BuildJobItemPtr& item,
                           Utils::MsgStreamSocket& socket, bool withObject);
    // Sends the object file of an item built for another agent behind its
    // result and waits for the acknowledgement; the item's response status.
    Utils::Build::ClientResponseStatus sendObjectToAgent(const Utils::Build::BuildJobPtr& job,
                                                         const Utils::Build::BuildJobItemPtr& item,
                                                         Utils::MsgStreamSocket& socket);
    // Answers, with a failing result, every compile item of the job that was
    // cancelled and not answered yet; while the agent stops, the result gives
    // the job back ("agent_stopping") instead.
    void answerCancelledItems(const Utils::Build::BuildJobPtr& job, Utils::MsgStreamSocket& socket);
    void deliverSafely(const Utils::Build::BuildJobPtr& job, const Utils::Build::BuildJobItemPtr& item,
                       Utils::MsgStreamSocket& socket);
    // A result whose delivery threw: a success becomes a failure with `why`,
    // and the item is answered with what it holds then.
    void answerDeliveryFailure(const Utils::Build::BuildJobPtr& job,
                               const Utils::Build::BuildJobItemPtr& item, Utils::MsgStreamSocket& socket,
                               const std::string& why);
    // Records what came of the item's answer (never over a delivered one).
    static void answer(Utils::Build::BuildJobItemBase& item, Utils::Build::ClientResponseStatus response);
    // Takes the job out of the list (and its connection record), removes the
    // files of a job built for another agent, and then logs the list's size
    // with `logRemaining` under the list's lock, so that of the lines of
    // removals on several threads the last holds the list's size.
    void removeJob(const Utils::Build::BuildJob& job, const std::function<void(unsigned)>& logRemaining);
    // The job left the list: the records kept for its items go. The caller
    // holds the list's write lock.
    void forgetItemRecords(const Utils::Build::BuildJob& job);
    // A compile item not yet scheduled that carries a compiler option refused
    // for other agents' jobs is built by this agent (buildOnThisAgent).
    void keepRefusedItemsHere(Utils::Build::BuildJob& job);
    // Cancels the jobs the predicate chooses (it sees each job's key and job
    // under the jobs' read lock); the jobs that need not wait for the next
    // status leave the list with their work files.
    void
    cancelJobsWhere(const std::function<bool(const std::string&, const Utils::Build::BuildJob&)>& chosen);
    // Cancels every item of a job that leaves this agent; true when one stays
    // Cancelling until the next status tells the scheduler.
    bool cancelJobItems(const Utils::Build::BuildJob& job);
    // Cancels one item of a job that leaves this agent; true when the item stays
    // Cancelling until the next status tells the scheduler.
    bool cancelItem(const Utils::Build::BuildJob& job, const Utils::Build::BuildJobItemPtr& item);
    // Takes a cancelled job out of the list and removes its work files.
    void discardJob(const Utils::Build::BuildJob& job);
    // The files of the job's results that were never delivered: the object in
    // its work directory and its input (for another agent's job, the received
    // file; for a hook's, the pre-processed one in the session folder).
    void removeWorkFiles(const Utils::Build::BuildJob& job);
    // The folders of other agents' jobs whose removal left something are
    // tried again (as each task ends).
    void removeSessionFoldersPassedOver();
    // The job left the list: its items' hand-over counts go.
    void forgetHandOvers(const Utils::Build::BuildJob& job);
    // The compile item's hashes must be empty or valid; malformed ones are cleared.
    void dropMalformedHashes(const Utils::Build::BuildJob& job);
    // Purges the old files of the log folder whose names match one of the patterns.
    void purgeOldFiles(const std::vector<std::string>& patterns);
    // Removes the entry `name` of the opened folder (whose path, a directory
    // form, names it in the log) when it is a regular file (or, with
    // `directory`, a directory, with all below it) older than the purge age:
    // looked at and removed from the folder's descriptor, a link never
    // followed (Platform::OpenedFolder::removeTree). One that cannot be
    // removed is logged once (noteNotPurged) and passed over, so that the rest
    // of the pass runs. True when it was removed or is gone.
    bool purgeIfOld(const Platform::OpenedFolder& folder, const std::string& folderPath,
                    const std::string& name, bool directory);
    // Logs the path that could not be purged, once while it stays.
    void noteNotPurged(const std::string& path, const std::string& reason);
    // The paths not purged that are gone by now leave the set: logged again
    // should such a path come back and stay.
    void forgetPurgedPaths();

    Poco::AutoPtr<Poco::Util::AbstractConfiguration> config;
    BuilderContext context;
    std::string workDirectoryUuid;

    Utils::Build::BuildJobMap jobs;
    std::map<std::string, JobConnection> jobConnections;
    // Cancelled jobs whose connection ended or whose session was cancelled, out
    // of the list, until a status has told the scheduler (under jobsLock). The
    // list's own: a job moves into it from `jobs` in one step under the write
    // lock, so every reader sees it in one of the two.
    Utils::Build::BuildJobMap cancellationsToReport;
    Utils::RankedRWLock jobsLock{Utils::LockOrder::Jobs};

    // The input digests made at the hooks' progress reports, for the compiles' look-ups.
    ProgressDigests progressDigests;
    // The hand-overs of this agent's items to other agents, their reports and costs.
    HandOvers handOvers;
    // What this agent keeps for the jobs it takes from other agents: their
    // session folders, input files, bounds and files; made with the work path.
    std::unique_ptr<RemoteJobs> remoteJobs;
    // The paths a housekeeping pass could not remove, logged once (under notPurgedLock).
    std::set<std::string> notPurged;
    Poco::FastMutex notPurgedLock;
    // The compile items (uuids) of the list whose look-up task was started:
    // dispatch's note, not the scheduler's (under lookedUpItemsLock).
    std::set<std::string> lookedUpItems;
    Poco::FastMutex lookedUpItemsLock;

    // The offers, decisions and withdrawals with the scheduler, what it keeps
    // for them and the queue statistics.
    SchedulerExchange schedulerExchange{*this};

    Utils::Semaphores updateWaiters;
    std::atomic<Poco::UInt64> jobsUpdates{0};
    Utils::Semaphores trackerWaiters;

    BuildSlots buildSlots;
    // Whose waiting compile takes the next free slot (the dispatch thread's).
    SlotTurns slotTurns;

    std::string temporaryWorkPath;
    // Why compiles cannot be confined here; set once at the start.
    std::optional<std::string> confinementMissing;
    std::unique_ptr<Poco::ThreadPool> threadPool;
    std::unique_ptr<Poco::TaskManager> taskManager;
    std::unique_ptr<Poco::Thread> builderThread;
    std::unique_ptr<BuilderThreadRunnable> builderRunnable;
    std::shared_ptr<Utils::Build::BuildEnvironmentManager> buildEnvironmentManager;
    std::atomic<bool> stopping{false};
    Poco::Int32 purgeOlderThanDays = 5;
    int sleepAfterSubmissionMillisecs = -1;
    int sleepWhenWaitingMillisecs = 50;
    // builder.hook_input_megabytes in bytes: the largest input of a hook's job compiled here.
    unsigned long long hookInputBytes = 0;

    std::unique_ptr<Poco::Timer> timer;
    long timerStartInterval = 3000;
    long timerPeriodicInterval = 60000;
    long housekeepingInterval = 300000;
    Poco::Timestamp lastHousekeeping;
};
} // namespace Quarn::Agent
