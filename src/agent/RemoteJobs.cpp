// What this agent keeps for the jobs it takes from other agents: their
// session folders, their input files, their compile bounds, the removal of
// their files and the work folder's want of space for them.

#include "agent/RemoteJobs.h"

#include "agent/AgentTexts.h"
#include "agent/JobItemWalk.h"
#include "agent/ReceivedFile.h"
#include "agent/RewrittenInputScan.h"
#include "platform/DiskSpace.h"
#include "platform/FileSystem.h"
#include "platform/FolderTree.h"
#include "platform/OpenedFolder.h"
#include "platform/SessionFolder.h"
#include "utils/Build/BuildJobConstants.h"
#include "utils/Build/BuilderUtils.h"
#include "utils/Config.h"
#include "utils/File.h"
#include "utils/LockOrder.h"
#include "utils/Logging.h"
#include "utils/Messages/MsgBuildJobSendInputFile.h"
#include "utils/MsgStreamSocket.h"
#include "utils/PeerText.h"
#include "utils/StringUtils.h"

#include <Poco/Path.h>
#include <Poco/Stopwatch.h>
#include <Poco/UUIDGenerator.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace Quarn::Agent
{
using Utils::LockOrder;

using namespace Utils::Build;

namespace
{
// Names drawn for a new folder before giving up (a taken name is never used).
constexpr int kFolderNameAttempts = 16;
// The largest input file another agent may send.
constexpr Poco::UInt64 MAX_INPUT_FILE_SIZE = Poco::UInt64(4) * 1024 * 1024 * 1024;

// Stopwatch::elapsed counts microseconds, so dividing by a million gives seconds for the log line;
// 2500000 reads as 2.5.
double seconds(const Poco::Stopwatch& stopwatch)
{
    return static_cast<double>(stopwatch.elapsed()) / 1000000.0;
}

// The input file's name below its job's session folder, as the re-derived
// compile item places its input (the library's output-path rule): either
// separator ends a part, empty and "." parts are dropped (an absolute name
// lies below the folder too) and a ".." part stands as "_up_" (a source the
// build names from beside its project folder). Empty for a name with no part.
std::string placedName(const std::string& name)
{
    std::string placed;
    std::string part;
    for (std::string::size_type at = 0; at <= name.size(); ++at)
    {
        if (at < name.size() && name[at] != '/' && name[at] != '\\')
        {
            part += name[at];
            continue;
        }
        if (part == "..")
            part = Utils::Build::BuildJobText::PARENT_DIRECTORY_STAND_IN;
        if (!part.empty() && part != ".")
            placed += (placed.empty() ? "" : "/") + part;
        part.clear();
    }
    return placed;
}

// Takes a refused file's bytes off the connection.
InputFileReception discard(Utils::MsgStreamSocket& socket, Poco::UInt64 size)
{
    // A full drain keeps the connection in step, so the file is merely refused; fewer bytes mean
    // the peer stopped sending and the connection must end.
    return socket.discardBytes(size) == size ? InputFileReception::Refused : InputFileReception::Broken;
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
    // Every item is visited; one item scheduled from a remote agent is enough to make the whole
    // job count as another agent's.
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
    // Shifting by 20 turns megabytes into bytes, after widening so that the int cannot overflow:
    // 512 becomes 536870912.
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
                                                Poco::UInt64 connectionId)
{
    // The escaped, shortened name serves only the log lines; every check below reads the name as
    // the message carries it.
    const std::string name = Utils::escapedForLog(message.getInputFileName(), Texts::LOGGED_NAME_BYTES);
    const Poco::UInt64 size = message.getInputFileSize();
    // An oversized file is not drained: nothing is taken off the connection, so the caller must
    // end it.
    if (size > MAX_INPUT_FILE_SIZE)
    {
        QUARN_LOG_ERROR(Texts::INPUT_TOO_LARGE, name, size, MAX_INPUT_FILE_SIZE);
        return InputFileReception::Broken;
    }
    // From here on each refusal drains the announced bytes, so the next message on the connection
    // is read from its start.
    if (!isLoggableName(message.getInputFileName()))
    {
        QUARN_LOG_WARNING(Texts::INPUT_BAD_NAME, name, static_cast<int>(Texts::PEER_NAME_MAX_BYTES));
        return discard(socket, size);
    }
    const std::string relative = placedName(message.getInputFileName());
    if (relative.empty())
    {
        QUARN_LOG_WARNING(Texts::INPUT_NAME_NOT_BELOW, name);
        return discard(socket, size);
    }
    const std::string session = message.getSessionUuid();
    if (!isUuidText(session))
    {
        QUARN_LOG_WARNING(Texts::INPUT_BAD_SESSION, name, Utils::escapedForLog(session));
        return discard(socket, size);
    }
    if (!isUuidText(message.getBuildJobUuid()))
    {
        QUARN_LOG_WARNING(Texts::INPUT_BAD_JOB, name, Utils::escapedForLog(message.getBuildJobUuid()));
        return discard(socket, size);
    }
    // The folder is keyed by session and job uuid, so further inputs of the same job on this
    // connection land in the same folder.
    const std::string folderName =
        folderOfConnection(connectionId, session + "/" + message.getBuildJobUuid());
    const std::string folderPath = temporaryWorkPath + folderName + "/";
    const std::string::size_type slash = relative.rfind('/');
    // The placed name splits into the path below the root and the file's own name: "inc/a.h" of
    // session S gives below "S/inc" and file "a.h", while "a.c" gives below "S".
    const std::string below = session + (slash == std::string::npos ? "" : "/" + relative.substr(0, slash));
    const std::string fileName = slash == std::string::npos ? relative : relative.substr(slash + 1);
    Platform::OpenedFolder root;
    Platform::OpenedFolder target;
    // An empty folder name means none could be made; it is reported as ENOENT so that the same log
    // and drain path below handles it.
    int error = folderName.empty() ? ENOENT : root.open(folderPath);
    if (error == 0)
        error = root.openBelow(below, true, target);
    // The path holds the name the peer sent: logged as the name is.
    const std::string targetText =
        Utils::escapedForLog(folderPath + below + "/", Texts::LOGGED_NAME_BYTES + folderPath.size());
    if (error != 0)
    {
        QUARN_LOG_ERROR(Texts::INPUT_NOT_PLACED, name, targetText, std::string(std::strerror(error)));
        return discard(socket, size);
    }
    QUARN_LOG_DEBUG(Texts::INPUT_RECEIVING, name, size, targetText);
    Poco::Stopwatch stopwatch;
    stopwatch.start();
    // Checked before it is in place, so that no compile ever reads it.
    std::string directive;
    const Poco::UInt64 count = receiveFileInPlace(socket, target, folderPath + below + "/", fileName, size,
                                                  [&directive](const std::string& received)
                                                  {
                                                      directive = RewrittenInputScan::findInFile(received);
                                                      return directive.empty();
                                                  });
    // The sentinel means the file could not be written though its bytes were drained, so only then
    // is free space checked and the file refused; any other short count means the peer stopped.
    if (count != size)
    {
        QUARN_LOG_ERROR(Texts::INPUT_RECEIVED_ERROR, name, targetText);
        if (count == Utils::MsgStreamSocket::receiveFileFailed)
            noteInputRefusedForSpace(size);
        return count == Utils::MsgStreamSocket::receiveFileFailed ? InputFileReception::Refused
                                                                  : InputFileReception::Broken;
    }
    // A file the scan found a directive in was already removed by receiveFileInPlace while the
    // count still equals the size, so it is told apart here.
    if (!directive.empty())
    {
        QUARN_LOG_WARNING(Texts::INPUT_HOLDS_DIRECTIVE, name, directive);
        return InputFileReception::HoldsIncludeDirective;
    }
    QUARN_LOG_DEBUG(Texts::INPUT_RECEIVED_OK, name, targetText, seconds(stopwatch));
    return InputFileReception::Received;
}

std::string RemoteJobs::folderOfConnection(Poco::UInt64 connectionId, const std::string& jobKey)
{
    std::string former;
    {
        LockOrder guardOrder(LockOrder::SessionFolders);
        Poco::FastMutex::ScopedLock guard(foldersLock);
        auto found = connectionFolders.find(connectionId);
        // The same job on the same connection reuses its folder without touching the disk.
        if (found != connectionFolders.end() && found->second.first == jobKey)
            return found->second.second;
        if (found != connectionFolders.end())
        {
            // The connection moved on to another job: the input of the first goes.
            former = found->second.second;
            connectionFolders.erase(found);
        }
    }
    // The former folder is removed and the new one made after the lock is released, as no file is
    // removed under foldersLock.
    if (!former.empty())
        removeFolder(former);
    std::string why;
    const std::string name = makeFolder(why);
    if (name.empty())
    {
        QUARN_LOG_ERROR(Texts::JOB_FOLDER_NOT_MADE, temporaryWorkPath, why);
        return name;
    }
    LockOrder guardOrder(LockOrder::SessionFolders);
    Poco::FastMutex::ScopedLock guard(foldersLock);
    connectionFolders[connectionId] = {jobKey, name};
    return name;
}

std::string RemoteJobs::makeFolder(std::string& why)
{
    // Names are random uuids; only EEXIST, a name already taken, leads to another draw, while any
    // other error stops at once. After the last attempt `why` holds the latest error text.
    ensurePathExists(temporaryWorkPath);
    for (int attempt = 0; attempt < kFolderNameAttempts; ++attempt)
    {
        const std::string name =
            Texts::PEER_FOLDER_PREFIX + Poco::UUIDGenerator::defaultGenerator().createRandom().toString();
        // Noted first: a start after a crash finds every folder the agent made.
        madeSessions.add(name);
        const int error = Platform::createPrivateFolder(temporaryWorkPath + name);
        if (error == 0)
            return name;
        // A folder that was not created leaves the record again, so the next start does not look
        // for it.
        madeSessions.forget(name);
        why = std::strerror(error);
        if (error != EEXIST)
            break;
    }
    return std::string();
}

std::string RemoteJobs::takeFolderForJob(const BuildJob& job, Poco::UInt64 connectionId)
{
    const std::string jobKey = job.getSessionUuid() + "/" + job.getUuid();
    std::string name;
    {
        LockOrder guardOrder(LockOrder::SessionFolders);
        Poco::FastMutex::ScopedLock guard(foldersLock);
        auto found = connectionFolders.find(connectionId);
        // Taking the entry out of the connection's map means connectionEnded will no longer remove
        // this folder; it now belongs to the job.
        if (found != connectionFolders.end() && found->second.first == jobKey)
        {
            name = found->second.second;
            connectionFolders.erase(found);
        }
    }
    std::string why;
    // A job whose input did not arrive on this connection gets a fresh, empty folder.
    if (name.empty())
        name = makeFolder(why);
    if (name.empty())
    {
        QUARN_LOG_ERROR(Texts::JOB_FOLDER_NOT_MADE, temporaryWorkPath, why);
        return name;
    }
    LockOrder guardOrder(LockOrder::SessionFolders);
    Poco::FastMutex::ScopedLock guard(foldersLock);
    jobFolders.insert(name);
    return temporaryWorkPath + name + "/";
}

void RemoteJobs::connectionEnded(Poco::UInt64 connectionId)
{
    std::string name;
    {
        LockOrder guardOrder(LockOrder::SessionFolders);
        Poco::FastMutex::ScopedLock guard(foldersLock);
        auto found = connectionFolders.find(connectionId);
        // Only a folder not yet handed over to a job belongs to the connection; handed-over
        // folders stay until their job leaves.
        if (found == connectionFolders.end())
            return;
        name = found->second.second;
        connectionFolders.erase(found);
    }
    removeFolder(name);
}

void RemoteJobs::removeFolder(const std::string& name)
{
    // The tree is removed outside the lock. The record forgets the name only when it is gone, so a
    // leftover is still found on the next start, and the name waits in foldersLeft for another
    // try.
    const bool gone = Platform::removeFolderTree(temporaryWorkPath + name);
    if (gone)
        madeSessions.forget(name);
    LockOrder guardOrder(LockOrder::SessionFolders);
    Poco::FastMutex::ScopedLock guard(foldersLock);
    if (gone)
        foldersLeft.erase(name);
    else
        foldersLeft.insert(name);
}

void RemoteJobs::removeFoldersLeft()
{
    std::set<std::string> names;
    {
        LockOrder guardOrder(LockOrder::SessionFolders);
        Poco::FastMutex::ScopedLock guard(foldersLock);
        // The swap empties the set under the lock; each removal that fails again re-inserts its
        // name, so afterwards the set holds only the latest failures.
        names.swap(foldersLeft);
    }
    for (const std::string& name : names)
        removeFolder(name);
}

bool RemoteJobs::isLoggableName(const std::string& name)
{
    // A name passes only when it fits the length cap, the control-character filter leaves it
    // unchanged and it holds no tab or line end.
    return name.size() <= Texts::PEER_NAME_MAX_BYTES && Utils::withoutControlCharacters(name) == name &&
           name.find_first_of("\t\r\n") == std::string::npos;
}

bool RemoteJobs::namesAreLoggable(const BuildJob& job)
{
    // The source file's name is checked first; once one name fails, the short-circuit skips the
    // checks of the remaining items.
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

void RemoteJobs::removeFilesOfJobForAnotherAgent(const BuildJob& job)
{
    if (!isBuiltForAnotherAgent(job))
        return;
    // The job's work path is its folder.
    const std::string name =
        Poco::Path::forDirectory(job.getBuildOutputPath())
            .directory(static_cast<int>(Poco::Path::forDirectory(job.getBuildOutputPath()).depth()) - 1);
    {
        LockOrder guardOrder(LockOrder::SessionFolders);
        Poco::FastMutex::ScopedLock guard(foldersLock);
        // The name is the work path's last directory: for "/work/peer-X/" the depth is 2 and
        // directory 1 is "peer-X". Only a name still in jobFolders is removed, so a second call
        // for the same job does nothing.
        if (jobFolders.erase(name) == 0)
            return;
    }
    removeFolder(name);
}

void RemoteJobs::removeSessionFoldersOfEarlierRuns()
{
    // Only folders really removed are counted; the log line appears only when at least one went.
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
    Platform::OpenedFolder work;
    int error = work.open(temporaryWorkPath);
    // Removal needs all three: the work path opens, the entry is owned by this account and it is a
    // folder itself when looked at; anything else is dropped from the record untouched.
    if (error == 0 && Platform::isOwnedByThisUser(folder) && work.lookAt(session).folder)
    {
        // Walked from the work path's descriptor, no link followed.
        error = work.removeTree(session);
        if (error == 0)
        {
            madeSessions.forget(session);
            return true;
        }
        // Kept in the record: the next start tries again, the age purge at last.
        QUARN_LOG_WARNING(Texts::EARLIER_SESSION_NOT_REMOVED, folder, std::string(std::strerror(error)));
        return false;
    }
    // Gone, or no folder of this agent's any more: not its to remove.
    madeSessions.forget(session);
    return false;
}

void RemoteJobs::noteInputRefusedForSpace(Poco::UInt64 needed)
{
    Poco::UInt64 available = 0;
    // A failed measurement, or enough free space, means nothing is noted.
    if (Platform::getDiskFreeSpace(temporaryWorkPath, available) != 0 || available >= needed)
        return;
    // exchange returns the earlier value, so only the change from having space to lacking it logs
    // and wakes the waiters; later refusals just update the needed size.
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
    // A failed measurement counts as still full. With 10 MiB needed and 12 MiB free the mark
    // clears, is logged once and the work folder takes input again.
    if (Platform::getDiskFreeSpace(temporaryWorkPath, available) != 0 || available < needed)
        return true;
    workSpaceNeeded = 0;
    QUARN_LOG_INFO(Texts::WORK_SPACE_AVAILABLE, temporaryWorkPath, available);
    return false;
}
} // namespace Quarn::Agent
