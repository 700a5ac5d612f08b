// The Builder's part in remote builds: serving another agent (its cache check,
// its jobs, the object file behind a result; its input files, session folders
// and bounds are RemoteJobs') and starting the task that has another agent
// build a job of this one.

#include "agent/AgentTexts.h"
#include "agent/Builder.h"
#include "agent/BuilderTaskRemote.h"
#include "agent/CompilerOptionCheck.h"
#include "agent/JobItemWalk.h"
#include "platform/SocketSendQueue.h"
#include "utils/Build/BuilderUtils.h"
#include "utils/Build/JobItemState.h"
#include "utils/Cache.h"
#include "utils/Config.h"
#include "utils/File.h"
#include "utils/LockOrder.h"
#include "utils/LoggedPath.h"
#include "utils/Logging.h"
#include "utils/Messages/MsgBuildJobResultAck.h"
#include "utils/Messages/MsgBuildJobSendInputFile.h"
#include "utils/Messages/MsgCreator.h"
#include "utils/MsgStreamSocket.h"
#include "utils/PeerText.h"
#include "utils/Socket.h"

#include <Poco/File.h>
#include <Poco/Stopwatch.h>
#include <Poco/TaskManager.h>
#include <Poco/Timestamp.h>

#include <algorithm>

namespace Quarn::Agent
{
using Utils::LockOrder;

using namespace Utils::Build;

namespace
{
// The longest wait for the acknowledgement of an object file sent to another
// agent (a shorter receive time-out of the connection holds).
constexpr long ACK_WAIT_SECONDS = 60;

// Stopwatch time is counted in microseconds, so 2,500,000 elapsed gives 2.5 seconds, the unit of
// the log lines.
double seconds(const Poco::Stopwatch& stopwatch)
{
    return static_cast<double>(stopwatch.elapsed()) / 1000000.0;
}

std::string peerText(Utils::MsgStreamSocket& socket)
{
    return Utils::peerAddressText(*socket.getSocket());
}

// Receives one message within the acknowledgement's bound; false when none
// came. Each `round` (the bound of an exchange with a peer) without it must
// have seen the peer take more of the object still on its way: a peer that
// is gone, or that has the whole object and stays silent, is given up after
// one silent round, while one behind a slow link gets the whole bound.
bool receiveAcknowledgement(Utils::MsgStreamSocket& socket, const Poco::Timespan& round, std::string& text)
{
    try
    {
        Poco::Net::StreamSocket& raw = *socket.getSocket();
        // Kept to be set back after the wait, so the connection's later exchanges keep their own
        // receive time-out.
        const Poco::Timespan previous = raw.getReceiveTimeout();
        // The bound is 60 seconds, or the connection's own time-out when it is set and shorter: 20
        // s gives 20 s, while 0 (no time-out) leaves 60 s.
        Poco::Timespan bound(ACK_WAIT_SECONDS, 0);
        if (previous.totalMicroseconds() != 0 && previous < bound)
            bound = previous;
        // Each receive waits one step, never longer than the bound: a round of 10 s under a 60 s
        // bound gives six steps at most.
        const Poco::Timespan step = std::min(round, bound);
        raw.setReceiveTimeout(step);
        const Poco::Timestamp started;
        // The bytes the peer has not yet acknowledged; each silent step is judged against this
        // count.
        long onItsWay = Platform::unacknowledgedSendBytes(raw.impl()->sockfd());
        bool received = false;
        for (;;)
        {
            try
            {
                // Ends the wait whether a message came or the receive returned false.
                received = socket.receiveMessage(text, true);
                break;
            }
            catch (const Poco::TimeoutException&)
            {
                // A silent step ends the wait when nothing is left unacknowledged, when no fewer
                // bytes are left than before, or when one more step would pass the bound: after 55
                // s, a 10 s step against 60 s gives up.
                const long left = Platform::unacknowledgedSendBytes(raw.impl()->sockfd());
                if (left <= 0 || left >= onItsWay ||
                    started.elapsed() + step.totalMicroseconds() > bound.totalMicroseconds())
                    break;
                // Progress was made: the next silent step must see fewer bytes still.
                onItsWay = left;
            }
        }
        raw.setReceiveTimeout(previous);
        return received;
    }
    catch (const Poco::Exception&)
    {
        return false;
    }
}

} // namespace

// Keeps the reason the sandbox cannot be used in confinementMissing, which later refuses every job
// of another agent; otherwise logs the bounds, memory in MiB (2147483648 bytes >> 20 is 2048).
void Builder::logConfinement()
{
    confinementMissing = Platform::ProcessConfinement::unavailableReason();
    if (confinementMissing)
    {
        QUARN_LOG_WARNING(Texts::SANDBOX_MISSING, *confinementMissing);
        return;
    }
    const Platform::ConfinementRules bounds = remoteCompileBounds();
    QUARN_LOG_INFO(Texts::SANDBOX_READY, Platform::ProcessConfinement::landlockAbi(),
                   static_cast<int>(bounds.cpuSeconds), static_cast<int>(bounds.memoryBytes >> 20));
}

// An empty result accepts the job; any other text is the refusal. Without a sandbox every job is
// refused, otherwise the first compile item carrying an option that findDisallowedOption reports
// names the refusal, and later ones do not replace it.
std::string Builder::refuseToBuildForAnotherAgent(const BuildJob& job) const
{
    if (confinementMissing)
        return Poco::format(std::string(Texts::SUBMIT_WITHOUT_SANDBOX),
                            Utils::escapedForLog(job.getCppFile()));
    std::string refusal;
    visitJobItems(job,
                  [&](const BuildJobItemPtr& item)
                  {
                      auto compile = asCompileItem(item);
                      const std::string option = compile ? findDisallowedOption(compile->getClExeArgs()) : "";
                      if (!option.empty() && refusal.empty())
                          refusal = Poco::format(std::string(Texts::OPTION_NOT_ALLOWED),
                                                 Utils::escapedForLog(job.getCppFile()),
                                                 Utils::escapedForLog(option));
                  });
    return refusal;
}

bool Builder::checkCacheForJob(const BuildJobPtr& job)
{
    // A null job has nothing to look up and is no hit.
    if (!job)
        return false;
    Utils::Cache& cache = Utils::Cache::instance();
    // Entries are looked up for this agent's UUID.
    const std::string agentUuid = context.thisAgent().getUuid();
    bool lookedUp = false;
    bool hit = false;
    visitJobItems(*job,
                  [&](const BuildJobItemPtr& item)
                  {
                      std::string argsHash;
                      std::string fileHash;
                      if (auto compile = asCompileItem(item))
                      {
                          argsHash = compile->getClExeArgsHash();
                          fileHash = compile->getPreProcFileHash();
                      }
                      else if (isPreProcessing(item))
                      {
                          // isPreProcessing has already told the item's type, so the cast needs no
                          // check.
                          auto preProcessing = std::static_pointer_cast<BuildJobItemMSVSCPPpreProc>(item);
                          argsHash = preProcessing->getClExeArgsHash();
                          fileHash = preProcessing->getPreProcFileHash();
                      }
                      // After one look-up, a later chain's first item is its last.
                      if (argsHash.empty() || fileHash.empty())
                          return lookedUp ? ItemWalk::NextChain : ItemWalk::Continue;
                      lookedUp = true;
                      // A damaged object is no hit: the other agent then sends the input file.
                      const Utils::CacheEntryPtr entry = cache.getEntry(argsHash, fileHash, agentUuid);
                      hit = entry && cache.checkStoredObject(entry);
                      // A hit ends the whole walk; a miss skips the rest of this chain and tries
                      // the next one.
                      return hit ? ItemWalk::Stop : ItemWalk::NextChain;
                  });
    return hit;
}

// These calls forward to remoteJobs, which keeps input files, session folders and compile bounds
// per connection.
InputFileReception Builder::receiveInputFile(Utils::MsgStreamSocket& socket,
                                             const Utils::Messages::MsgBuildJobSendInputFile& message,
                                             Poco::UInt64 connectionId)
{
    return remoteJobs->receiveInputFile(socket, message, connectionId);
}

void Builder::agentConnectionEnded(Poco::UInt64 connectionId)
{
    remoteJobs->connectionEnded(connectionId);
}

Platform::ConfinementRules Builder::remoteCompileBounds() const
{
    return remoteJobs->remoteCompileBounds();
}

unsigned long long Builder::remoteCompileFolderBytes() const
{
    return remoteJobs->remoteCompileFolderBytes();
}

SessionFolderRecord& Builder::getMadeFolderRecord()
{
    return remoteJobs->madeFolderRecord();
}

bool Builder::isWorkSpaceFull()
{
    return remoteJobs->isWorkSpaceFull();
}

// Returns an empty string once the job is queued, otherwise the text of its refusal; the checks
// run in this order, and the first failing one answers.
std::string Builder::enqueueBuildJobFromAgent(const BuildJobPtr& job, Poco::UInt64 connectionId)
{
    const std::string initiating = job->getInitiatingAgent().getKey();
    const std::string self = context.thisAgent().getUuid();
    // A job must come from another agent: a missing key or this agent's own UUID is refused.
    if (initiating.empty() || initiating == self)
        return Poco::format(std::string(Texts::SUBMIT_FROM_THIS_AGENT),
                            Utils::escapedForLog(job->getCppFile()), self);
    const BuildJobItems& items = job->getBuildJobItems();
    // Only a job of exactly one item is taken; an empty list gives no compile item and so a
    // refusal.
    auto compile = items.size() == 1 ? asCompileItem(items.front()) : nullptr;
    if (!compile || compile->getNextBuildJobItem() ||
        compile->getBuildType() != BuildJobItemMSVSCPP::COMPILE_PRE_PROCESSED)
        return Poco::format(std::string(Texts::SUBMIT_NOT_ONE_COMPILE_ITEM),
                            Utils::escapedForLog(job->getCppFile()));
    JobItemState::enter(*job, JobEntry::FromAgent);
    // Whatever the submitted item carries, it starts here as no cache hit.
    compile->setCacheHit(false);
    // Its input was pre-processed already: the compiler searches no include path.
    compile->getClExeArgs() = withoutIncludeSearch(compile->getClExeArgs());
    if (!isUuidText(job->getSessionUuid()))
        return Poco::format(std::string(Texts::SUBMIT_BAD_SESSION), Utils::escapedForLog(job->getCppFile()),
                            Utils::escapedForLog(job->getSessionUuid()));
    // Its files lie only in the folder this agent made for it on this connection.
    const std::string folder = remoteJobs->takeFolderForJob(*job, connectionId);
    if (folder.empty())
        return Poco::format(std::string(Texts::SUBMIT_WITHOUT_FOLDER),
                            Utils::escapedForLog(job->getCppFile()));
    // When the job cannot be queued, the files taken for it are removed and the same session
    // refusal is returned.
    if (!enqueueBuildJob(job, {connectionId, false}, folder))
    {
        remoteJobs->removeFilesOfJobForAnotherAgent(*job);
        return Poco::format(std::string(Texts::SUBMIT_BAD_SESSION), Utils::escapedForLog(job->getCppFile()),
                            Utils::escapedForLog(job->getSessionUuid()));
    }
    return std::string();
}

// Under the jobs' read lock, finds the job and item by their UUIDs and returns them only when the
// job is tied to this connection id; otherwise both are empty, so one connection cannot reach
// another's job.
std::pair<BuildJobPtr, BuildJobItemPtr> Builder::findBuildJobOfConnection(const std::string& jobUuid,
                                                                          const std::string& itemUuid,
                                                                          Poco::UInt64 connectionId)
{
    Utils::RankedRWLock::ReadGuard guard(jobsLock);
    auto found = findBuildJobItemInMap(jobs, jobUuid, itemUuid);
    if (!found.first)
        return {};
    auto connection = jobConnections.find(getBuildJobKey(*found.first));
    if (connection == jobConnections.end() || connection->second.id != connectionId)
        return {};
    return found;
}

// Delivered needs the whole file sent and a result acknowledgement back; NotDelivered covers
// cancellation, a short send or silence; NotAnswered a reply that is no acknowledgement.
ClientResponseStatus Builder::sendObjectToAgent(const BuildJobPtr& job, const BuildJobItemPtr& item,
                                                Utils::MsgStreamSocket& socket)
{
    const std::string peer = peerText(socket);
    // A cancelled item sends nothing and gives its build slot back.
    if (isBeingCancelled(item))
    {
        QUARN_LOG_INFO(Texts::BUILD_CANCELLED_FOR, Utils::escapedForLog(item->getName()), peer,
                       job->getUuid());
        releaseBuildSlot(job->getUuid(), item->getUuid());
        return NotDelivered;
    }
    const std::string path = item->getOutputFileNamePath();
    QUARN_LOG_INFO(Texts::SENDING_OUTPUT_FILE, Utils::escapedPathForLog(path),
                   Utils::escapedForLog(item->getName()));
    Poco::Stopwatch stopwatch;
    stopwatch.start();
    const Poco::Int64 size = static_cast<Poco::Int64>(Poco::File(path).getSize());
    const Poco::Int64 sent = Utils::sendFile(*socket.getSocket(), path);
    // A short send fails the item with exit code 1 and its text.
    if (sent != size)
    {
        const std::string text = Poco::format(std::string(Texts::OUTPUT_NOT_SENT), item->getName());
        QUARN_LOG_ERROR(Texts::OUTPUT_NOT_SENT, Utils::escapedForLog(item->getName()));
        JobItemState::apply(*item, job.get(),
                            JobItemChange::withResult(JobItemEvent::DeliveryFailed, 1, text));
        // The other agent waits for bytes that will not come: the connection ends.
        Utils::closeSocket(*socket.getSocket());
        return NotDelivered;
    }
    QUARN_LOG_DEBUG(Texts::OUTPUT_SENT_OK, Utils::escapedForLog(item->getName()),
                    Utils::escapedForLog(job->getInitiatingAgent().getHostname()), seconds(stopwatch));
    // Checked again, since a cancellation may come while the file is on its way.
    if (isBeingCancelled(item))
    {
        QUARN_LOG_INFO(Texts::BUILD_CANCELLED_FOR, Utils::escapedForLog(item->getName()), peer,
                       job->getUuid());
        releaseBuildSlot(job->getUuid(), item->getUuid());
        return NotDelivered;
    }
    QUARN_LOG_INFO(Texts::WAITING_FOR_ACK, Utils::escapedForLog(item->getName()), peer, job->getUuid());
    std::string text;
    // The handshake time-out is the round each silent wait must show progress within.
    if (!receiveAcknowledgement(socket, Utils::handshakeTimeout(*config), text))
    {
        QUARN_LOG_WARNING(Texts::NO_ACK, Utils::escapedForLog(item->getName()), peer, job->getUuid());
        return NotDelivered;
    }
    auto ack = Utils::Messages::MsgCreator::createAs<Utils::Messages::MsgBuildJobResultAck>(text);
    if (!ack)
        return NotAnswered; // sent again in the next round
    // The acknowledgement's status is logged; any parsed acknowledgement counts as Delivered.
    QUARN_LOG_INFO(Texts::ACK_RECEIVED, Utils::escapedForLog(item->getName()), peer,
                   Utils::escapedForLog(ack->getUuid()), static_cast<int>(ack->getStatus()));
    return Delivered;
}

bool Builder::startRemoteTask(const BuildJobPtr& job, const BuildJobItemPtr& item)
{
    // Made first: a missing cluster secret leaves the item as it was.
    return startTask(item, new BuilderTaskRemote(*this, job, item));
}

void Builder::cancelRemoteTasksOfCancelledItems()
{
    // The list is copied under the task pool's lock order and walked outside it; the copied
    // pointers keep each task alive while it is cancelled.
    Poco::TaskManager::TaskList tasks;
    {
        LockOrder poolOrder(LockOrder::TaskPool);
        tasks = taskManager->taskList();
    }
    for (Poco::AutoPtr<Poco::Task>& task : tasks)
    {
        // Only tasks that have another agent build an item are looked at, and only those whose
        // item is being cancelled are stopped.
        auto* remote = dynamic_cast<BuilderTaskRemote*>(task.get());
        if (remote && remote->isItemBeingCancelled())
            remote->cancel();
    }
}

int Builder::getRemoteBuildResultTimeoutSeconds() const
{
    // The configured result time-out, or the default seconds when the key is not set.
    return Utils::getConfigInt(*config, Texts::KEY_REMOTE_RESULT_TIMEOUT,
                               Texts::REMOTE_RESULT_TIMEOUT_SECONDS);
}
} // namespace Quarn::Agent
