// What this agent keeps for the jobs it takes from other agents: their
// session folders, their input files, their compile bounds, the removal of
// their files and the work folder's want of space for them.

#include "agent/RemoteJobs.h"

#include "agent/AgentTexts.h"
#include "agent/JobItemWalk.h"
#include "agent/LockOrder.h"
#include "agent/ReceivedFile.h"
#include "agent/RewrittenInputScan.h"
#include "platform/DiskSpace.h"
#include "platform/SessionFolder.h"
#include "utils/Build/BuilderUtils.h"
#include "utils/Build/WrittenFiles.h"
#include "utils/Config.h"
#include "utils/File.h"
#include "utils/Logging.h"
#include "utils/Messages/MsgBuildJobSendInputFile.h"
#include "utils/MsgStreamSocket.h"
#include "utils/PeerText.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>
#include <Poco/Stopwatch.h>

#include <algorithm>

namespace Quarn::Agent
{
using namespace Utils::Build;

namespace
{
// The largest input file another agent may send.
constexpr Poco::UInt64 MAX_INPUT_FILE_SIZE = Poco::UInt64(4) * 1024 * 1024 * 1024;

double seconds(const Poco::Stopwatch& stopwatch)
{
    return static_cast<double>(stopwatch.elapsed()) / 1000000.0;
}

// Takes a refused file's bytes off the connection.
InputFileReception discard(Utils::MsgStreamSocket& socket, Poco::UInt64 size)
{
    return socket.discardBytes(size) == size ? InputFileReception::Refused : InputFileReception::Broken;
}

// True when the folder and the folders below it hold no file but `kept`.
bool holdsNothingBut(const std::string& directory, const std::string& kept)
{
    try
    {
        for (Poco::DirectoryIterator it(directory), end; it != end; ++it)
        {
            const bool folder = it->isDirectory() && !it->isLink();
            if (folder ? !holdsNothingBut(it.path().toString(), kept) : it.path().toString() != kept)
                return false;
        }
    }
    catch (const Poco::Exception&)
    {
        return false;
    }
    return true;
}
} // namespace

RemoteJobs::RemoteJobs(const Poco::Util::AbstractConfiguration& configuration, const std::string& workPath,
                       std::function<void()> onChange)
    : config(configuration), temporaryWorkPath(workPath), changed(std::move(onChange)), madeSessions(workPath)
{
}

void RemoteJobs::sessionFolderPurged(const std::string& session)
{
    madeSessions.forget(session);
}

bool RemoteJobs::isBuiltForAnotherAgent(const BuildJob& job)
{
    bool forAnother = false;
    visitJobItems(job, [&forAnother](const BuildJobItemPtr& item)
                  { forAnother |= item->getSchedulingStatus() == ScheduledFromRemoteAgent; });
    return forAnother;
}

Platform::ConfinementRules RemoteJobs::remoteCompileBounds() const
{
    Platform::ConfinementRules bounds;
    const int cpuSeconds =
        Utils::getConfigInt(config, Texts::KEY_REMOTE_CPU_SECONDS, Texts::REMOTE_CPU_SECONDS);
    const int megabytes =
        Utils::getConfigInt(config, Texts::KEY_REMOTE_MEMORY_MEGABYTES, Texts::REMOTE_MEMORY_MEGABYTES);
    // A bound of 0 or less would lift it: the defaults hold then.
    bounds.cpuSeconds = static_cast<unsigned long>(cpuSeconds > 0 ? cpuSeconds : Texts::REMOTE_CPU_SECONDS);
    bounds.memoryBytes =
        static_cast<unsigned long long>(megabytes > 0 ? megabytes : Texts::REMOTE_MEMORY_MEGABYTES) << 20;
    const int fileMegabytes =
        Utils::getConfigInt(config, Texts::KEY_COMPILE_FILE_MEGABYTES, Texts::COMPILE_FILE_MEGABYTES);
    bounds.fileBytes =
        static_cast<unsigned long long>(fileMegabytes > 0 ? fileMegabytes : Texts::COMPILE_FILE_MEGABYTES)
        << 20;
    return bounds;
}

unsigned long long RemoteJobs::remoteCompileFolderBytes() const
{
    const int megabytes =
        Utils::getConfigInt(config, Texts::KEY_REMOTE_FOLDER_MEGABYTES, Texts::REMOTE_FOLDER_MEGABYTES);
    return static_cast<unsigned long long>(megabytes > 0 ? megabytes : Texts::REMOTE_FOLDER_MEGABYTES) << 20;
}

InputFileReception RemoteJobs::receiveInputFile(Utils::MsgStreamSocket& socket,
                                                const Utils::Messages::MsgBuildJobSendInputFile& message,
                                                const std::function<bool(const std::string&)>& sessionListed)
{
    const InputFileReception reception = receiveInputFileIntoSession(socket, message);
    // Folders of sessions that ended while the file arrived go now.
    removeSessionFoldersPassedOver(sessionListed);
    return reception;
}

InputFileReception
RemoteJobs::receiveInputFileIntoSession(Utils::MsgStreamSocket& socket,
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
    LockOrder foldersOrder(LockOrder::SessionFolders);
    ensurePathExists(temporaryWorkPath);
    const std::string sessionDirectory = getSubDirectoryPath(temporaryWorkPath, session);
    if (!Poco::File(sessionDirectory).exists())
    {
        // Recorded first: a start after a crash finds every folder the agent made.
        madeSessions.add(session);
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

bool RemoteJobs::isLoggableName(const std::string& name)
{
    return name.size() <= Texts::PEER_NAME_MAX_BYTES && Utils::withoutControlCharacters(name) == name &&
           name.find_first_of("\t\r\n") == std::string::npos;
}

bool RemoteJobs::namesAreLoggable(const BuildJob& job)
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

void RemoteJobs::removeFilesOfJobForAnotherAgent(const BuildJob& job, bool lastOfSession)
{
    if (!isBuiltForAnotherAgent(job))
        return;
    visitJobItems(job,
                  [](const BuildJobItemPtr& item)
                  {
                      auto compile = asCompileItem(item);
                      if (!compile || item->getSchedulingStatus() != ScheduledFromRemoteAgent)
                          return;
                      Utils::deleteFile(item->getOutputFileNamePath(), 1, 0);
                      Utils::deleteFile(compile->getInputFileNamePath(), 1, 0);
                      // With whatever else its compile wrote there.
                      const std::string folder = compile->getOwnOutputFolder();
                      if (!folder.empty())
                          WrittenFiles::removeFolder(folder);
                  });
    if (!lastOfSession || !isUuidText(job.getSessionUuid()))
        return;
    removeSessionFolderNowOrLater(job.getSessionUuid());
}

void RemoteJobs::removeSessionFolderNowOrLater(const std::string& session)
{
    // The reception that holds the folders back takes it when it ends. The
    // attempt and the note are one step under the set's lock: a reception lets
    // its lock go before it takes the set, so it either lets this attempt
    // through or finds the note.
    Poco::FastMutex::ScopedLock guard(sessionsPassedOverLock);
    LockOrder guardOrder(LockOrder::PassedOver);
    if (!removeEmptySessionFolder(session))
        sessionsPassedOver.insert(session);
}

bool RemoteJobs::removeEmptySessionFolder(const std::string& session)
{
    // Not while an input file of another agent is being received: it may be
    // this session's. A folder that still holds a file is another job's.
    if (!sessionFoldersLock.tryWriteLock())
        return false;
    LockOrder foldersOrder(LockOrder::SessionFolders);
    const std::string sessionDirectory = getSubDirectoryPath(temporaryWorkPath, session);
    const std::string environmentFile = sessionDirectory + Texts::ENVIRONMENT_FILE_NAME;
    bool removed = true;
    try
    {
        // Still holding a file: another job's, or one a compiler that is
        // ending leaves for a moment (its task tries again as it ends).
        removed = holdsNothingBut(sessionDirectory, environmentFile);
        if (removed)
        {
            Poco::File(sessionDirectory).remove(true);
            madeSessions.forget(session);
        }
    }
    catch (const Poco::FileNotFoundException&)
    {
        madeSessions.forget(session); // gone already
    }
    catch (const Poco::Exception&)
    {
        // left to the age purge
    }
    sessionFoldersLock.unlock();
    return removed;
}

void RemoteJobs::removeSessionFoldersPassedOver(const std::function<bool(const std::string&)>& sessionListed)
{
    std::set<std::string> sessions;
    {
        Poco::FastMutex::ScopedLock guard(sessionsPassedOverLock);
        LockOrder guardOrder(LockOrder::PassedOver);
        sessions.swap(sessionsPassedOver);
    }
    for (const std::string& session : sessions)
    {
        const bool inUse = sessionListed(session);
        // A job of the session in the list removes the folder as it ends.
        if (!inUse)
            removeSessionFolderNowOrLater(session);
    }
}

void RemoteJobs::removeSessionFoldersOfEarlierRuns()
{
    unsigned removed = 0;
    for (const std::string& session : madeSessions.load())
        removed += removeSessionFolderOfEarlierRun(session) ? 1 : 0;
    if (removed > 0)
        QUARN_LOG_INFO(Texts::EARLIER_SESSIONS_REMOVED, removed, temporaryWorkPath);
}

bool RemoteJobs::removeSessionFolderOfEarlierRun(const std::string& session)
{
    // Without a trailing separator, so that a link at the name is seen, not followed.
    const std::string folder = temporaryWorkPath + session;
    try
    {
        if (Platform::isOwnedByThisUser(folder) && Poco::File(folder).isDirectory())
        {
            Poco::File(folder).remove(true);
            madeSessions.forget(session);
            return true;
        }
    }
    catch (const Poco::Exception& e)
    {
        // Kept in the record: the next start tries again, the age purge at last.
        QUARN_LOG_WARNING(
            Texts::EARLIER_SESSION_NOT_REMOVED, folder,
            Utils::loggedExceptionText(e.displayText(), Utils::ExceptionTextOrigin::MayHoldPeerText));
        return false;
    }
    // Gone, or no folder of this agent's any more: not its to remove.
    madeSessions.forget(session);
    return false;
}

void RemoteJobs::noteInputRefusedForSpace(Poco::UInt64 needed)
{
    Poco::UInt64 available = 0;
    if (Platform::getDiskFreeSpace(temporaryWorkPath, available) != 0 || available >= needed)
        return;
    if (workSpaceNeeded.exchange(std::max<Poco::UInt64>(needed, 1)) == 0)
    {
        QUARN_LOG_WARNING(Texts::WORK_SPACE_FULL, available, temporaryWorkPath, needed);
        changed();
    }
}

bool RemoteJobs::isWorkSpaceFull()
{
    const Poco::UInt64 needed = workSpaceNeeded.load();
    if (needed == 0)
        return false;
    Poco::UInt64 available = 0;
    if (Platform::getDiskFreeSpace(temporaryWorkPath, available) != 0 || available < needed)
        return true;
    workSpaceNeeded = 0;
    QUARN_LOG_INFO(Texts::WORK_SPACE_AVAILABLE, temporaryWorkPath, available);
    return false;
}
} // namespace Quarn::Agent
