// The Builder's part in remote builds: serving another agent (its cache check,
// its input files, its jobs, the object file behind a result) and starting the
// task that has another agent build a job of this one.

#include "agent/AgentTexts.h"
#include "agent/Builder.h"
#include "agent/BuilderTaskRemote.h"
#include "agent/CompilerOptionCheck.h"
#include "agent/JobItemWalk.h"
#include "agent/LockOrder.h"
#include "agent/ReceivedFile.h"
#include "agent/RewrittenInputScan.h"
#include "agent/SessionFolderRecord.h"
#include "platform/SessionFolder.h"
#include "utils/Build/BuilderUtils.h"
#include "utils/Build/JobItemState.h"
#include "utils/Cache.h"
#include "utils/Config.h"
#include "utils/File.h"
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

namespace Quarn::Agent
{
using namespace Utils::Build;

namespace
{
// The largest input file another agent may send.
constexpr Poco::UInt64 MAX_INPUT_FILE_SIZE = Poco::UInt64(4) * 1024 * 1024 * 1024;
// The longest wait for the acknowledgement of an object file sent to another
// agent (a shorter receive time-out of the connection holds).
constexpr long ACK_WAIT_SECONDS = 60;

double seconds(const Poco::Stopwatch& stopwatch)
{
    return static_cast<double>(stopwatch.elapsed()) / 1000000.0;
}

std::string peerText(Utils::MsgStreamSocket& socket)
{
    return Utils::peerAddressText(*socket.getSocket());
}

// Takes a refused file's bytes off the connection.
InputFileReception discard(Utils::MsgStreamSocket& socket, Poco::UInt64 size)
{
    return socket.discardBytes(size) == size ? InputFileReception::Refused : InputFileReception::Broken;
}

// Receives one message within the acknowledgement's bound; false when none came.
bool receiveAcknowledgement(Utils::MsgStreamSocket& socket, std::string& text)
{
    try
    {
        Poco::Net::StreamSocket& raw = *socket.getSocket();
        const Poco::Timespan previous = raw.getReceiveTimeout();
        const Poco::Timespan bound(ACK_WAIT_SECONDS, 0);
        if (previous.totalMicroseconds() == 0 || previous > bound)
            raw.setReceiveTimeout(bound);
        const bool received = socket.receiveMessage(text);
        raw.setReceiveTimeout(previous);
        return received;
    }
    catch (const Poco::Exception&)
    {
        return false;
    }
}

} // namespace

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

Platform::ConfinementRules Builder::remoteCompileBounds() const
{
    Platform::ConfinementRules bounds;
    const int cpuSeconds =
        Utils::getConfigInt(*config, Texts::KEY_REMOTE_CPU_SECONDS, Texts::REMOTE_CPU_SECONDS);
    const int megabytes =
        Utils::getConfigInt(*config, Texts::KEY_REMOTE_MEMORY_MEGABYTES, Texts::REMOTE_MEMORY_MEGABYTES);
    // A bound of 0 or less would lift it: the defaults hold then.
    bounds.cpuSeconds = static_cast<unsigned long>(cpuSeconds > 0 ? cpuSeconds : Texts::REMOTE_CPU_SECONDS);
    bounds.memoryBytes =
        static_cast<unsigned long long>(megabytes > 0 ? megabytes : Texts::REMOTE_MEMORY_MEGABYTES) << 20;
    const int fileMegabytes =
        Utils::getConfigInt(*config, Texts::KEY_COMPILE_FILE_MEGABYTES, Texts::COMPILE_FILE_MEGABYTES);
    bounds.fileBytes =
        static_cast<unsigned long long>(fileMegabytes > 0 ? fileMegabytes : Texts::COMPILE_FILE_MEGABYTES)
        << 20;
    return bounds;
}

unsigned long long Builder::remoteCompileFolderBytes() const
{
    const int megabytes =
        Utils::getConfigInt(*config, Texts::KEY_REMOTE_FOLDER_MEGABYTES, Texts::REMOTE_FOLDER_MEGABYTES);
    return static_cast<unsigned long long>(megabytes > 0 ? megabytes : Texts::REMOTE_FOLDER_MEGABYTES) << 20;
}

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
    if (!job)
        return false;
    Utils::Cache& cache = Utils::Cache::instance();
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
                      return hit ? ItemWalk::Stop : ItemWalk::NextChain;
                  });
    return hit;
}

InputFileReception Builder::receiveInputFile(Utils::MsgStreamSocket& socket,
                                             const Utils::Messages::MsgBuildJobSendInputFile& message)
{
    const InputFileReception reception = receiveInputFileIntoSession(socket, message);
    // Folders of sessions that ended while the file arrived go now.
    removeSessionFoldersPassedOver();
    return reception;
}

InputFileReception
Builder::receiveInputFileIntoSession(Utils::MsgStreamSocket& socket,
                                     const Utils::Messages::MsgBuildJobSendInputFile& message)
{
    const std::string name = Utils::escapedForLog(message.getInputFileName(), Texts::LOGGED_NAME_BYTES);
    const Poco::UInt64 size = message.getInputFileSize();
    if (size > MAX_INPUT_FILE_SIZE)
    {
        QUARN_LOG_ERROR(Texts::INPUT_TOO_LARGE, name, size, MAX_INPUT_FILE_SIZE);
        return InputFileReception::Broken;
    }
    if (!isLoggableName(message.getInputFileName()))
    {
        QUARN_LOG_WARNING(Texts::INPUT_BAD_NAME, name, static_cast<int>(Texts::PEER_NAME_MAX_BYTES));
        return discard(socket, size);
    }
    const std::string session = message.getSessionUuid();
    if (!isUuidText(session))
    {
        QUARN_LOG_WARNING(Texts::INPUT_BAD_SESSION, name, Utils::escapedForLog(session));
        return discard(socket, size);
    }
    // No session folder is removed while the file arrives.
    Poco::ScopedReadRWLock folders(sessionFoldersLock);
    ensurePathExists(temporaryWorkPath);
    const std::string sessionDirectory = getSubDirectoryPath(temporaryWorkPath, session);
    if (!Poco::File(sessionDirectory).exists())
    {
        // Recorded first: a start after a crash finds every folder the agent made.
        madeSessions->add(session);
        // Another agent's job: nobody but this agent's account reaches its files.
        Platform::SessionFolderAccess access = Platform::SessionFolderAccess::Accounts;
        const long owner = Platform::ownerOfPath(temporaryWorkPath);
        if (owner < 0 ||
            Platform::createSessionFolder(sessionDirectory, static_cast<unsigned>(owner), access) != 0)
            createTemporaryOutputDirectory(sessionDirectory);
    }
    // Placed as the re-derived compile item places its input: always below the
    // session's directory.
    const std::string target = createOutputPath(sessionDirectory, message.getInputFileName());
    // The path holds the name the peer sent: logged as the name is.
    const std::string targetText =
        Utils::escapedForLog(target, Texts::LOGGED_NAME_BYTES + sessionDirectory.size());
    if (getFileNamePart(target).empty() || !Utils::deleteFile(target))
    {
        QUARN_LOG_ERROR(Texts::INPUT_DELETE_FAILED, targetText);
        return discard(socket, size);
    }
    QUARN_LOG_DEBUG(Texts::INPUT_RECEIVING, name, size, targetText);
    Poco::Stopwatch stopwatch;
    stopwatch.start();
    // Checked before it is in place, so that no compile ever reads it.
    std::string directive;
    const Poco::UInt64 count = receiveFileInPlace(socket, target, size,
                                                  [&directive](const std::string& received)
                                                  {
                                                      directive = RewrittenInputScan::findInFile(received);
                                                      return directive.empty();
                                                  });
    if (count != size)
    {
        QUARN_LOG_ERROR(Texts::INPUT_RECEIVED_ERROR, name, targetText);
        if (count == Utils::MsgStreamSocket::receiveFileFailed)
            noteInputRefusedForSpace(size);
        return count == Utils::MsgStreamSocket::receiveFileFailed ? InputFileReception::Refused
                                                                  : InputFileReception::Broken;
    }
    if (!directive.empty())
    {
        QUARN_LOG_WARNING(Texts::INPUT_HOLDS_DIRECTIVE, name, directive);
        return InputFileReception::HoldsIncludeDirective;
    }
    QUARN_LOG_DEBUG(Texts::INPUT_RECEIVED_OK, name, targetText, seconds(stopwatch));
    return InputFileReception::Received;
}

bool Builder::isLoggableName(const std::string& name)
{
    return name.size() <= Texts::PEER_NAME_MAX_BYTES && Utils::withoutControlCharacters(name) == name &&
           name.find_first_of("\t\r\n") == std::string::npos;
}

bool Builder::namesAreLoggable(const BuildJob& job)
{
    bool loggable = isLoggableName(job.getCppFile());
    visitJobItems(job,
                  [&](const BuildJobItemPtr& item)
                  {
                      loggable = loggable && isLoggableName(item->getName());
                      if (auto compile = asCompileItem(item))
                          loggable = loggable && isLoggableName(compile->getInputFile()) &&
                                     isLoggableName(compile->getOutputFile());
                  });
    return loggable;
}

std::string Builder::enqueueBuildJobFromAgent(const BuildJobPtr& job, Poco::UInt64 connectionId)
{
    const std::string initiating = job->getInitiatingAgent().getKey();
    const std::string self = context.thisAgent().getUuid();
    if (initiating.empty() || initiating == self)
        return Poco::format(std::string(Texts::SUBMIT_FROM_THIS_AGENT),
                            Utils::escapedForLog(job->getCppFile()), self);
    const BuildJobItems& items = job->getBuildJobItems();
    auto compile = items.size() == 1 ? asCompileItem(items.front()) : nullptr;
    if (!compile || compile->getNextBuildJobItem() ||
        compile->getBuildType() != BuildJobItemMSVSCPP::COMPILE_PRE_PROCESSED)
        return Poco::format(std::string(Texts::SUBMIT_NOT_ONE_COMPILE_ITEM),
                            Utils::escapedForLog(job->getCppFile()));
    compile->setSchedulingStatus(ScheduledFromRemoteAgent);
    compile->setBuildStatus(Pending);
    compile->setClientResponseStatus(NotAnswered);
    compile->setCacheHit(false);
    // Its input was pre-processed already: the compiler searches no include path.
    compile->getClExeArgs() = withoutIncludeSearch(compile->getClExeArgs());
    if (!enqueueBuildJob(job, {connectionId, false}))
        return Poco::format(std::string(Texts::SUBMIT_BAD_SESSION), Utils::escapedForLog(job->getCppFile()),
                            Utils::escapedForLog(job->getSessionUuid()));
    return std::string();
}

std::pair<BuildJobPtr, BuildJobItemPtr> Builder::findBuildJobOfConnection(const std::string& jobUuid,
                                                                          const std::string& itemUuid,
                                                                          Poco::UInt64 connectionId)
{
    Poco::ScopedReadRWLock guard(jobsLock);
    LockOrder guardOrder(LockOrder::Jobs);
    auto found = findBuildJobItemInMap(jobs, jobUuid, itemUuid);
    if (!found.first)
        return {};
    auto connection = jobConnections.find(getBuildJobKey(*found.first));
    if (connection == jobConnections.end() || connection->second.id != connectionId)
        return {};
    return found;
}

ClientResponseStatus Builder::sendObjectToAgent(const BuildJobPtr& job, const BuildJobItemPtr& item,
                                                Utils::MsgStreamSocket& socket)
{
    const std::string peer = peerText(socket);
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
    if (isBeingCancelled(item))
    {
        QUARN_LOG_INFO(Texts::BUILD_CANCELLED_FOR, Utils::escapedForLog(item->getName()), peer,
                       job->getUuid());
        releaseBuildSlot(job->getUuid(), item->getUuid());
        return NotDelivered;
    }
    QUARN_LOG_INFO(Texts::WAITING_FOR_ACK, Utils::escapedForLog(item->getName()), peer, job->getUuid());
    std::string text;
    if (!receiveAcknowledgement(socket, text))
        return NotDelivered;
    auto ack = Utils::Messages::MsgCreator::createAs<Utils::Messages::MsgBuildJobResultAck>(text);
    if (!ack)
        return NotAnswered; // sent again in the next round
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
    for (Poco::AutoPtr<Poco::Task>& task : taskManager->taskList())
    {
        auto* remote = dynamic_cast<BuilderTaskRemote*>(task.get());
        if (remote && remote->isItemBeingCancelled())
            remote->cancel();
    }
}

int Builder::getRemoteBuildResultTimeoutSeconds() const
{
    return Utils::getConfigInt(*config, Texts::KEY_REMOTE_RESULT_TIMEOUT,
                               Texts::REMOTE_RESULT_TIMEOUT_SECONDS);
}
} // namespace Quarn::Agent
