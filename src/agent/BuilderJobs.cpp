// The Builder's job list: entering jobs, progress reports, tracking a job for
// the connection that waits for its results, delivering them, and the wake-ups.

#include "agent/AgentTexts.h"
#include "agent/Builder.h"
#include "agent/CompileCacheKey.h"
#include "agent/CompilerOptionCheck.h"
#include "agent/JobItemWalk.h"
#include "utils/Build/BuilderUtils.h"
#include "utils/Build/JobItemState.h"
#include "utils/Build/ObjectFileCheck.h"
#include "utils/CacheEntry.h"
#include "utils/CacheObjectDigest.h"
#include "utils/LockOrder.h"
#include "utils/Logging.h"
#include "utils/Messages/MsgBuildJobProgress.h"
#include "utils/Messages/MsgBuildJobResult.h"
#include "utils/MsgStreamSocket.h"
#include "utils/PeerText.h"
#include "utils/Socket.h"

#include <Poco/File.h>

namespace Quarn::Agent
{
using Utils::LockOrder;

using namespace Utils::Build;

namespace
{
// The largest value an int holds, used as each tracker semaphore's ceiling so that signals piling
// up between waits do not reach the limit at which Poco refuses a further signal.
constexpr int MAX_SEMAPHORE_COUNT = 2147483647;
// How often a tracker looks whether its connection's peer has left.
constexpr long TRACKER_WAIT_MILLISECONDS = 250;

// An empty hash counts as usable, meaning no hash was given; a non-empty one must pass the cache's
// own validity check.
bool isUsableHash(const std::string& hash)
{
    return hash.empty() || Utils::isValidCacheHash(hash);
}

// Gives the connection's peer address for a log line, or an empty string when Poco throws while
// reading it, so a log call never throws.
std::string peerText(Utils::MsgStreamSocket& socket)
{
    try
    {
        return socket.getSocket()->peerAddress().toString();
    }
    catch (const Poco::Exception&)
    {
        return std::string();
    }
}

// Registers a semaphore with a set for the life of a scope, whatever ends it.
class ScopedWaiter
{
public:
    // Adding in the constructor and removing in the destructor keeps the set from holding the
    // address of a semaphore that is gone, even when trackBuildJob returns early or throws; copies
    // are barred so that one add is paired with exactly one remove.
    explicit ScopedWaiter(Utils::Semaphores& set) : semaphores(set) { semaphores.add(&semaphore); }
    ~ScopedWaiter() { semaphores.remove(&semaphore); }
    ScopedWaiter(const ScopedWaiter&) = delete;
    ScopedWaiter& operator=(const ScopedWaiter&) = delete;
    // True when a broadcast signalled the semaphore within the time, false on time-out; callers
    // may treat both alike and look again.
    bool wait(long milliseconds) { return Utils::Semaphores::tryWait(semaphore, milliseconds); }

private:
    Utils::Semaphores& semaphores;
    // Starts at zero, so a wait blocks until a broadcast or the time-out.
    Poco::Semaphore semaphore{0, MAX_SEMAPHORE_COUNT};
};
} // namespace

// Refuses only a job whose session text is not a UUID; otherwise fixes paths, hashes and
// local-only items before the job is visible, then stores the job and its connection together
// under the write lock.
bool Builder::enqueueBuildJob(const BuildJobPtr& job, const JobConnection& connection,
                              const std::string& workPath)
{
    const std::string session = job->getSessionUuid();
    // Checked before the session is used in rederiveItemPaths to build folder paths.
    if (!isUuidText(session))
    {
        QUARN_LOG_WARNING(Texts::REFUSING_SESSION, Utils::escapedForLog(job->getCppFile()),
                          Utils::escapedForLog(session));
        return false;
    }
    // An empty workPath falls back to the agent's temporary work path.
    job->rederiveItemPaths(workPath.empty() ? temporaryWorkPath : workPath, session);
    dropMalformedHashes(*job);
    keepRefusedItemsHere(*job);
    assignBuildSlotForRunningPreProcessing(job);
    // Read before jobsLock is taken, so the call is not made while the write lock is held.
    const SchedulerInfo cluster = context.schedulerInfo();

    Utils::RankedRWLock::WriteGuard guard(jobsLock);
    QUARN_LOG_DEBUG(Texts::ENQUEUING, static_cast<unsigned>(jobs.size() + 1));
    // With no scheduler online the job is scheduled here before it enters the list.
    if (!cluster.isOnline())
        schedulerExchange.scheduleHere(*job);
    const std::string key = getBuildJobKey(*job);
    // A job with the same key replaces the earlier one and its connection; removeJob's identity
    // check keeps the old job's tracker from erasing the new entry.
    jobs[key] = job;
    jobConnections[key] = connection;
    broadcastBuildJobsUpdated();
    return true;
}

// The result of apply is ignored: an item whose state refuses the change simply stays as it was.
void Builder::buildOnThisAgent(BuildJob& job, const BuildJobItemPtr& item)
{
    JobItemState::apply(*item, &job, JobItemChange::toAgent(JobItemEvent::BuildHere, context.thisAgent()));
}

// Only compile items still Unscheduled are looked at; one whose arguments hold a disallowed option
// is pinned to this agent before any scheduling can send it away.
void Builder::keepRefusedItemsHere(BuildJob& job)
{
    visitJobItems(job,
                  [this, &job](const BuildJobItemPtr& item)
                  {
                      auto compile = asCompileItem(item);
                      if (!compile || compile->getSchedulingStatus() != Unscheduled)
                          return;
                      const std::string option = findDisallowedOption(compile->getClExeArgs());
                      if (option.empty())
                          return;
                      QUARN_LOG_INFO(Texts::KEPT_ON_THIS_AGENT, Utils::escapedForLog(job.getCppFile()),
                                     Utils::escapedForLog(option));
                      buildOnThisAgent(job, item);
                  });
}

// When either hash is malformed both are cleared, so no item carries half a cache key; empty
// hashes pass unchanged.
void Builder::dropMalformedHashes(const BuildJob& job)
{
    visitJobItems(job,
                  [&job](const BuildJobItemPtr& item)
                  {
                      auto compile = asCompileItem(item);
                      if (!compile)
                          return;
                      const std::string args = compile->getClExeArgsHash();
                      const std::string file = compile->getPreProcFileHash();
                      if (isUsableHash(args) && isUsableHash(file))
                          return;
                      QUARN_LOG_WARNING(Texts::MALFORMED_HASHES, Utils::escapedForLog(job.getCppFile()),
                                        Utils::escapedForLog(args), Utils::escapedForLog(file));
                      compile->setClExeArgsHash("");
                      compile->setPreProcFileHash("");
                  });
}

// Either member of the pair may be null when the job or item is not in the list; the read lock
// covers only the look-up.
std::pair<BuildJobPtr, BuildJobItemPtr> Builder::findBuildJob(const std::string& jobUuid,
                                                              const std::string& itemUuid)
{
    Utils::RankedRWLock::ReadGuard guard(jobsLock);
    return findBuildJobItemInMap(jobs, jobUuid, itemUuid);
}

// Returns false only when the job or item is unknown; any other report is applied and broadcast,
// even when its hashes were malformed and dropped.
bool Builder::updateBuildJobProgress(const std::string& jobUuid, const std::string& itemUuid, int status,
                                     const std::string& senderHost, const std::string& clExeArgsHash,
                                     const std::string& preProcFileHash)
{
    const auto [job, item] = findBuildJob(jobUuid, itemUuid);
    if (!job || !item)
        return false;
    // An input beyond the bound is neither read nor offered.
    const bool refused = isPreProcessing(item) && status == Succeeded && refuseOversizedInput(*job, item);
    // A Succeeded pre-processing whose compile input exceeds hookInputBytes was failed just above,
    // so its hook hashes are neither checked nor stored.
    if (isPreProcessing(item) && !refused)
    {
        auto preProcessing = std::static_pointer_cast<BuildJobItemMSVSCPPpreProc>(item);
        // Both hashes must be empty or valid; one bad value drops the pair and only logs.
        if (isUsableHash(clExeArgsHash) && isUsableHash(preProcFileHash))
        {
            // When the next item is not a compile item the key stays default, and that default is
            // what the pre-processing item is given below.
            CacheKeyHashes key;
            // The hook's hashes ask for the cache; the key is this agent's own.
            if (auto compile = asCompileItem(item->getNextBuildJobItem()))
            {
                // The hook's hashes are set on the compile first because keyForCompile reads them
                // from it; DropCarried lets the agent's own derivation decide the final key.
                compile->setClExeArgsHash(clExeArgsHash);
                compile->setPreProcFileHash(preProcFileHash);
                key = CompileCacheKey::keyForCompile(getBuildEnvironmentManager().get(), *job, *compile,
                                                     WithoutKeyHere::DropCarried);
                // Read and hashed here just now: the compile's look-up takes the digest.
                if (key.complete())
                    progressDigests.keep(item->getNextBuildJobItem(), compile->getInputFileNamePath(),
                                         key.preProcFileHash);
            }
            // The pre-processing item records the agent's key, not the hook's raw values.
            preProcessing->setClExeArgsHash(key.clExeArgsHash);
            preProcessing->setPreProcFileHash(key.preProcFileHash);
        }
        else
        {
            QUARN_LOG_WARNING(Texts::MALFORMED_HASHES, Utils::escapedForLog(job->getCppFile()),
                              Utils::escapedForLog(clExeArgsHash), Utils::escapedForLog(preProcFileHash));
        }
    }
    // Applied whether or not the hashes were usable; a refused state move is not reported back to
    // the caller.
    applyProgress(job, item, static_cast<BuildStatus>(status));
    QUARN_LOG_INFO(Texts::PROGRESS, Utils::escapedForLog(job->getCppFile()), Utils::escapedForLog(senderHost),
                   job->getSessionUuid(), job->getUuid());
    broadcastBuildJobsUpdated();
    return true;
}

// Returns true when it failed the compile item; false when there is no compile item or the input
// fits. With a bound of 100 bytes, an input of 100 is kept and one of 101 refused.
bool Builder::refuseOversizedInput(BuildJob& job, const BuildJobItemPtr& item)
{
    auto compile = asCompileItem(item->getNextBuildJobItem());
    if (!compile)
        return false;
    const std::string input = compile->getInputFileNamePath();
    // Opened with no link followed: a link or another thing is left to the compile's own checks.
    const Poco::UInt64 size = ObjectFileCheck::inputSize(input);
    if (size <= hookInputBytes)
        return false;
    // Stays -1 when no connection is recorded for the job's key.
    long account = -1;
    {
        // The read lock covers only the look-up and is released before the item is changed, since
        // applyProgress later takes the write lock on the same lock.
        Utils::RankedRWLock::ReadGuard guard(jobsLock);
        const auto connection = jobConnections.find(getBuildJobKey(job));
        if (connection != jobConnections.end())
            account = connection->second.account;
    }
    // The size reason is built first and then nested into the message that names the job and
    // account.
    const std::string why = Poco::format(std::string(Texts::INPUT_BEYOND_BOUND),
                                         Utils::escapedForLog(input, Texts::LOGGED_NAME_BYTES), size,
                                         static_cast<Poco::UInt64>(hookInputBytes));
    const std::string text =
        Poco::format(std::string(Texts::SUBMIT_NOT_OWN_SESSION),
                     Utils::escapedForLog(job.getCppFile(), Texts::LOGGED_NAME_BYTES), account, why);
    QUARN_LOG_WARNING(text.c_str());
    // Fails the compile with exit code 1 and the text as its output, so the refusal reaches the
    // client as an ordinary failed result.
    JobItemState::apply(*compile, &job, JobItemChange::withResult(JobItemEvent::Fail, 1, text));
    return true;
}

// Hands over the digest kept by updateBuildJobProgress for this item and input, letting the
// compile's cache look-up skip hashing again.
std::string Builder::takeProgressDigest(const BuildJobItemPtr& item, const std::string& input)
{
    return progressDigests.take(item, input);
}

// Returns false when the state table refuses the move; then no slot is released.
bool Builder::applyProgress(const BuildJobPtr& job, const BuildJobItemPtr& item, BuildStatus status)
{
    // Under the write lock, so that no dispatch pass sees the pre-processing
    // still running once its slot is free and takes a slot for it again.
    Utils::RankedRWLock::WriteGuard guard(jobsLock);
    // Only a move of the table: a report that moves the item elsewhere is logged and dropped.
    if (!JobItemState::apply(*item, job.get(), JobItemChange::progress(status)))
        return false;
    // Any status other than Running, Pending included, frees the pre-processing's build slot.
    if (isPreProcessing(item) && status != Running)
        releaseBuildSlot(job->getUuid(), item->getUuid());
    return true;
}

// Called when results are asked for while pre-processing has not reported its end: the presence of
// the compile's input file decides between Succeeded and Failed.
void Builder::settlePreProcessingOnResultRequest(const BuildJobPtr& job)
{
    bool settled = false;
    visitJobItems(*job,
                  [this, &job, &settled](const BuildJobItemPtr& item)
                  {
                      const BuildStatus status = item->getBuildStatus();
                      if (!isPreProcessing(item) || (status != Pending && status != Running))
                          return;
                      auto compile = asCompileItem(item->getNextBuildJobItem());
                      // No compile item counts as a missing input, so the pre-processing is taken
                      // as Failed.
                      const bool present = compile && Poco::File(compile->getInputFileNamePath()).exists();
                      if (present)
                          refuseOversizedInput(*job, item);
                      const BuildStatus ended = present ? Succeeded : Failed;
                      // An item whose state refuses the move is left alone and neither logged nor
                      // broadcast.
                      if (!applyProgress(job, item, ended))
                          return;
                      settled = true;
                      QUARN_LOG_WARNING(Texts::PRE_PROCESSING_TAKEN_AS_ENDED,
                                        Utils::escapedForLog(item->getName()), getBuildStatusText(ended));
                      // The compile is failed here only when it exists and its input is missing; a
                      // present input was already checked against the size bound.
                      if (!compile || present)
                          return;
                      const std::string why =
                          Poco::format(std::string(Texts::PRE_PROCESSED_INPUT_MISSING), compile->getName());
                      JobItemState::apply(*compile, job.get(),
                                          JobItemChange::withResult(JobItemEvent::Fail, 1, why));
                  });
    if (settled)
        broadcastBuildJobsUpdated();
}

// The count is read under the read lock so it never sees the map mid-change.
Poco::UInt32 Builder::getNumberOfBuildJobs()
{
    Utils::RankedRWLock::ReadGuard guard(jobsLock);
    return static_cast<Poco::UInt32>(jobs.size());
}

// Clears the three per-item records kept by item UUID; removeJob calls it while holding the jobs
// write lock.
void Builder::forgetItemRecords(const BuildJob& job)
{
    visitJobItems(job,
                  [this](const BuildJobItemPtr& item)
                  {
                      forgetLookedUp(item->getUuid());
                      progressDigests.forget(item->getUuid());
                      schedulerExchange.forgetItem(item->getUuid());
                  });
}

// The looked-up set is read under its own leaf lock and the two other stores count themselves, so
// the sum is not one atomic snapshot.
size_t Builder::countItemRecords()
{
    size_t lookedUp = 0;
    {
        LockOrder lockOrder(LockOrder::Leaf);
        Poco::FastMutex::ScopedLock guard(lookedUpItemsLock);
        lookedUp = lookedUpItems.size();
    }
    return lookedUp + progressDigests.count() + schedulerExchange.countItemRecords();
}

// Erases only the very job object given, not merely one with the same key, then cleans up
// hand-overs and files outside the lock.
void Builder::removeJob(const BuildJob& job, const std::function<void(unsigned)>& logRemaining)
{
    bool removed = false;
    {
        Utils::RankedRWLock::WriteGuard guard(jobsLock);
        const std::string key = getBuildJobKey(job);
        auto found = jobs.find(key);
        // A newer job stored under the same key by enqueueBuildJob is left in place, and nothing
        // of the old job is forgotten.
        if (found != jobs.end() && found->second.get() == &job)
        {
            jobs.erase(found);
            jobConnections.erase(key);
            forgetItemRecords(job);
            removed = true;
        }
    }
    // Hand-over records and another agent's files are cleaned only when this call did the erase,
    // and after jobsLock is released.
    if (removed)
    {
        forgetHandOvers(job);
        // A job built for another agent leaves nothing here once it ends.
        remoteJobs->removeFilesOfJobForAnotherAgent(job);
    }
    // The size now, read and logged under the lock that every change of the
    // list holds: whichever line comes last holds the list's size.
    Utils::RankedRWLock::ReadGuard guard(jobsLock);
    // The callback runs under the read lock, so it must not take jobsLock for writing.
    logRemaining(static_cast<unsigned>(jobs.size()));
}

// ---- Tracking and delivery --------------------------------------------------------

bool Builder::trackBuildJob(const BuildJobPtr& job, Utils::MsgStreamSocket& socket, Tracking tracking)
{
    // Registering with trackerWaiters lets broadcastBuildJobTrackers wake this loop before its 250
    // ms wait ends.
    ScopedWaiter waiter(trackerWaiters);
    // The rounds each result was sent in without an answer that ends it.
    std::map<const BuildJobItemBase*, int> rounds;
    // A zero timestamp is long elapsed, so the first Running report goes out at once.
    Poco::Timestamp lastRunningReport(0);
    for (;;)
    {
        BuildJobItemPtr finished;
        BuildJobItemPtr pending;
        // Each pass finds at most one unanswered finished item and one unanswered pending item.
        findFinishedAndPendingItems(job, finished, pending);
        // Finished results are sent back to back with no wait in between; only when none is left
        // does the loop look at pending items.
        if (finished)
        {
            deliverSafely(job, finished, socket);
            // A peer that answers with anything but an acknowledgement gets the
            // result again, but not without end.
            if (finished->getClientResponseStatus() == NotAnswered &&
                ++rounds[finished.get()] >= kDeliveryRounds)
            {
                // Marking it NotDelivered answers it, so the next search skips it; were
                // kDeliveryRounds 3, the third unanswered send would end it.
                QUARN_LOG_WARNING(Texts::DELIVERY_GIVEN_UP, Utils::escapedForLog(finished->getName()),
                                  kDeliveryRounds);
                answer(*finished, NotDelivered);
            }
            QUARN_LOG_DEBUG(Texts::BROADCAST_ON_JOB, job->getUuid());
            broadcastBuildJobsUpdated();
            continue;
        }
        // Nothing finished or pending is left unanswered, so tracking ends.
        if (!pending)
            break;
        // A peer that left waits for nothing: the connection ends and cancels its jobs.
        if (Utils::peerHasClosed(*socket.getSocket()))
        {
            QUARN_LOG_DEBUG(Texts::TRACKER_PEER_LEFT, job->getUuid());
            // Returns false without answering cancelled items or removing the job; the caller's
            // connection handling is left to end it.
            return false;
        }
        // Running reports go out only when asked for, at most once per kRunningReportMilliseconds;
        // isElapsed takes microseconds, hence the factor of 1000.
        if (tracking == Tracking::ReportRunning && pending->getBuildStatus() == Running &&
            lastRunningReport.isElapsed(kRunningReportMilliseconds * 1000))
        {
            reportRunning(*job, *pending, socket);
            lastRunningReport.update();
        }
        // A time-out and a wake-up are treated alike: the loop searches again either way.
        waiter.wait(TRACKER_WAIT_MILLISECONDS);
    }
    // Cancelled items were skipped by the search, so they are answered here, before the job leaves
    // the list.
    answerCancelledItems(job, socket);

    removeJob(*job,
              [&job](unsigned remaining)
              {
                  const BuildJobItems& items = job->getBuildJobItems();
                  // Guards a job with no items or a null first item, logging its file instead.
                  if (items.empty() || !items.front())
                      QUARN_LOG_DEBUG(Texts::FINISHED_TRACKING_NO_ITEMS,
                                      Utils::escapedForLog(job->getCppFile()), remaining);
                  else
                      QUARN_LOG_DEBUG(Texts::FINISHED_TRACKING,
                                      Utils::escapedForLog(items.front()->getName()), job->getUuid(),
                                      items.front()->getUuid(), remaining);
              });
    broadcastBuildJobsUpdated();
    return true;
}

// Sends a Running progress with empty hashes; a failed send is swallowed.
void Builder::reportRunning(const BuildJob& job, const BuildJobItemBase& item, Utils::MsgStreamSocket& socket)
{
    const Utils::Messages::MsgBuildJobProgress report(job.getUuid(), item.getUuid(), Running, std::string(),
                                                      std::string());
    try
    {
        // A peer that cannot take it has left, which the next look finds.
        socket.sendMessage(report.toString());
    }
    catch (const Poco::Exception&)
    {
    }
}

// Pre-processing and already answered items are skipped; other statuses such as Cancelling count
// as neither finished nor pending, so they alone do not keep the tracker waiting.
void Builder::findFinishedAndPendingItems(const BuildJobPtr& job, BuildJobItemPtr& finished,
                                          BuildJobItemPtr& pending)
{
    finished.reset();
    pending.reset();
    visitJobItems(*job,
                  [&finished, &pending](const BuildJobItemPtr& item)
                  {
                      if (isPreProcessing(item) || item->getClientResponseStatus() != NotAnswered)
                          return ItemWalk::Continue;
                      const BuildStatus status = item->getBuildStatus();
                      if (!finished && (status == Failed || status == Succeeded))
                          finished = item;
                      else if (!pending && (status == Pending || status == Running))
                          pending = item;
                      return finished && pending ? ItemWalk::Stop : ItemWalk::Continue;
                  });
}

// Poco::Exception is caught before std::exception because it derives from it and its displayText
// gives the fuller message.
void Builder::deliverSafely(const BuildJobPtr& job, const BuildJobItemPtr& item,
                            Utils::MsgStreamSocket& socket)
{
    try
    {
        sendBuildJobResult(job, item, socket);
    }
    catch (const Poco::Exception& e)
    {
        QUARN_LOG_ERROR(
            Texts::DELIVERY_FAILED, Utils::escapedForLog(item->getName()),
            Utils::loggedExceptionText(e.displayText(), Utils::ExceptionTextOrigin::MayHoldPeerText));
        answerDeliveryFailure(job, item, socket, e.displayText());
    }
    catch (const std::exception& e)
    {
        QUARN_LOG_ERROR(Texts::DELIVERY_FAILED, Utils::escapedForLog(item->getName()),
                        Utils::loggedExceptionText(e.what(), Utils::ExceptionTextOrigin::MayHoldPeerText));
        answerDeliveryFailure(job, item, socket, e.what());
    }
}

// The item is first turned into a failure with exit code 1 and the exception text, then sent
// without the object; whether that send worked decides the answer.
void Builder::answerDeliveryFailure(const BuildJobPtr& job, const BuildJobItemPtr& item,
                                    Utils::MsgStreamSocket& socket, const std::string& why)
{
    // A success that could not be delivered is answered as a failure.
    JobItemState::apply(*item, job.get(), JobItemChange::withResult(JobItemEvent::DeliveryFailed, 1, why));
    answer(*item, sendResultMessage(job, item, socket, false) ? Delivered : NotDelivered);
}

// Only the answer status changes, so no job is passed.
void Builder::answer(BuildJobItemBase& item, ClientResponseStatus response)
{
    JobItemState::apply(item, nullptr, JobItemChange::answered(response));
}

// Every finished status releases the item's build slot before anything is sent.
void Builder::sendBuildJobResult(const BuildJobPtr& job, const BuildJobItemPtr& item,
                                 Utils::MsgStreamSocket& socket)
{
    QUARN_LOG_DEBUG(Texts::SENDING_RESULT, Utils::escapedForLog(item->getName()));
    switch (item->getBuildStatus())
    {
    case Failed:
        releaseBuildSlot(job->getUuid(), item->getUuid());
        answer(*item, sendResultMessage(job, item, socket, false) ? Delivered : NotDelivered);
        break;
    // No answer is recorded for a cancelling item here.
    case Cancelling:
        releaseBuildSlot(job->getUuid(), item->getUuid());
        break;
    case Succeeded:
        releaseBuildSlot(job->getUuid(), item->getUuid());
        // A success cancelled afterwards sends nothing and records no answer here.
        if (isBeingCancelled(item))
        {
            // Cancelled after it succeeded: answered as cancelled.
            QUARN_LOG_INFO(Texts::BUILD_CANCELLED_FOR, Utils::escapedForLog(item->getName()),
                           peerText(socket), job->getUuid());
            return;
        }
        QUARN_LOG_DEBUG(Texts::SENDING_RESULT_MSG, Utils::escapedForLog(item->getName()));
        // For this agent's hook the object stays at the item's output path in
        // this agent's work directory: the hook copies it to its "/Fo" path
        // itself. Another agent receives it behind the result.
        if (!sendResultMessage(job, item, socket, true))
            answer(*item, NotDelivered);
        else if (item->getSchedulingStatus() == ScheduledFromRemoteAgent)
            answer(*item, sendObjectToAgent(job, item, socket));
        else
            answer(*item, Delivered);
        break;
    default:
        break;
    }
}

// Returns whether the message was sent; a Failed item carries failureConfirmed only when the
// hand-over record confirms that failure.
bool Builder::sendResultMessage(const BuildJobPtr& job, const BuildJobItemPtr& item,
                                Utils::MsgStreamSocket& socket, bool withObject)
{
    Utils::Messages::MsgBuildJobResult message(
        job->getUuid(), item->getUuid(), item->getName(), item->getBuildExitCode(), item->getBuildOutput(),
        item->getBuildDuration(), item->getCacheHit(), job->getAssignedAgent(), 0);
    message.setFailureConfirmed(item->getBuildStatus() == Failed &&
                                handOvers.failureConfirmed(item->getUuid()));
    if (withObject)
    {
        if (auto compile = asCompileItem(item))
        {
            message.setBuildEnvHash(compile->getClExeArgsHash());
            message.setPreProcFileHash(compile->getPreProcFileHash());
        }
        // A missing output file makes Poco's getSize throw, which deliverSafely turns into a
        // failure answer.
        message.setOutputFileSize(Poco::File(item->getOutputFileNamePath()).getSize());
        // The agent that receives the object checks it against its digest.
        Utils::CacheObjectDigest digest;
        // The digest goes only to another agent and only when it could be computed; otherwise it
        // is left out.
        if (item->getSchedulingStatus() == ScheduledFromRemoteAgent &&
            Utils::CacheObjectDigest::ofFile(item->getOutputFileNamePath(), digest))
            message.setOutputFileDigest(digest.text());
    }
    return socket.sendMessage(message.toString());
}

// Each unanswered, non-pre-processing item being cancelled gets its slot released and an
// exit-code-1 result, answered by whether the send worked.
void Builder::answerCancelledItems(const BuildJobPtr& job, Utils::MsgStreamSocket& socket)
{
    visitJobItems(
        *job,
        [this, &job, &socket](const BuildJobItemPtr& item)
        {
            if (isPreProcessing(item) || item->getClientResponseStatus() != NotAnswered ||
                !isBeingCancelled(item))
                return;
            releaseBuildSlot(job->getUuid(), item->getUuid());
            // Cancelled because this agent stops: the job goes back to its receiver.
            const bool givenBack = stopping.load();
            Utils::Messages::MsgBuildJobResult message(
                job->getUuid(), item->getUuid(), item->getName(), 1,
                Poco::format(std::string(givenBack ? Texts::RESULT_AGENT_STOPPING : Texts::RESULT_CANCELLED),
                             item->getName()),
                item->getBuildDuration(), false, job->getAssignedAgent(), 0);
            message.setAgentStopping(givenBack);
            answer(*item, socket.sendMessage(message.toString()) ? Delivered : NotDelivered);
        });
}

// ---- Wake-ups ---------------------------------------------------------------------

void Builder::addSemaphore(Poco::Semaphore* semaphore)
{
    // Semaphores added here are woken by every broadcastBuildJobsUpdated until removed.
    updateWaiters.add(semaphore);
}

void Builder::removeSemaphore(Poco::Semaphore* semaphore)
{
    updateWaiters.remove(semaphore);
}

// Thin wrappers over Utils::Semaphores so callers wait through the Builder.
void Builder::waitSemaphore(Poco::Semaphore& semaphore, long milliseconds)
{
    Utils::Semaphores::wait(semaphore, milliseconds);
}

void Builder::waitSemaphore(Poco::Semaphore& semaphore)
{
    Utils::Semaphores::wait(semaphore);
}

bool Builder::tryWaitSemaphore(Poco::Semaphore& semaphore, long milliseconds)
{
    return Utils::Semaphores::tryWait(semaphore, milliseconds);
}

// The update count rises before the waiters are woken.
void Builder::broadcastBuildJobsUpdated()
{
    ++jobsUpdates;
    updateWaiters.broadcast();
}

// Wakes only the trackers; broadcastBuildJobsUpdated does not reach them, since they wait on a
// separate set.
void Builder::broadcastBuildJobTrackers()
{
    trackerWaiters.broadcast();
}
} // namespace Quarn::Agent
