#pragma once

// What this agent keeps for the jobs it takes from other agents: the session
// folders it makes for them below its work path (the record of those folders,
// and the sessions whose folder waits for a reception to end), the input files
// it receives into them, the bounds of their compiles, the removal of their
// files once they leave the list, and the work folder's want of space for their
// input files. The jobs themselves are entered into the Builder's list.
//
// Locks: sessionsPassedOverLock (LockOrder::PassedOver), then
// sessionFoldersLock (LockOrder::SessionFolders), which is only tried under
// the first; both rank after the Builder's list, slot and statistics locks.
// Under them only the session record's own lock and the wake-up's set are
// taken.

#include "agent/SessionFolderRecord.h"
#include "platform/ProcessConfinement.h"
#include "utils/Build/BuildJob.h"

#include <Poco/Mutex.h>
#include <Poco/RWLock.h>
#include <Poco/Types.h>
#include <Poco/Util/AbstractConfiguration.h>

#include <atomic>
#include <functional>
#include <set>
#include <string>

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
// The outcome of an input file that another agent sends.
enum class InputFileReception
{
    Received,              // whole, in place below the session's directory
    Refused,               // not received (bad session, an old file that stays, a file that could not
                           // be written); its bytes were taken off the connection
    HoldsIncludeDirective, // not kept: it holds an include directive, which pre-processed
                           // input never needs; its bytes were taken off the connection
    Broken                 // over the size cap, or the peer stopped sending: the connection is out of
                           // step and must end
};

class RemoteJobs
{
public:
    // The jobs of other agents below `workPath` (a directory form), their
    // bounds read from `config`; `changed` wakes the Builder's waiters when the
    // work folder starts to lack space. Nothing is read or removed yet.
    RemoteJobs(const Poco::Util::AbstractConfiguration& config, const std::string& workPath,
               std::function<void()> changed);
    RemoteJobs(const RemoteJobs&) = delete;
    RemoteJobs& operator=(const RemoteJobs&) = delete;

    // At the start, before any job can arrive: no session of another agent's
    // jobs that an earlier run of this agent built exists any more (the agents
    // took their jobs back), so the folders it made for them (those in its
    // record, see SessionFolderRecord) go with whatever was left in them, by
    // this agent or by compilers that outlived it. Session folders that hooks
    // made stay: their builds may still run, without their agent; the age
    // purge takes the abandoned ones.
    void removeSessionFoldersOfEarlierRuns();
    // The age purge removed the session's folder: it leaves the record.
    void sessionFolderPurged(const std::string& session);

    // Receives the input file that the message announces into
    // <work path>/<session>/<input file name placed below it>, through a
    // temporary file renamed into place. A file that holds an include directive
    // is not kept (see IncludeDirectiveScan). Then the folders of sessions that
    // ended while it arrived go, unless `sessionListed` says a job of theirs is
    // in the list.
    InputFileReception receiveInputFile(Utils::MsgStreamSocket& socket,
                                        const Utils::Messages::MsgBuildJobSendInputFile& message,
                                        const std::function<bool(const std::string&)>& sessionListed);
    // The folders whose removal met an input file arriving or a file not yet
    // gone, once no job of their session is in the list (`sessionListed`
    // answers that under the list's lock): after a reception and as each task
    // ends.
    void removeSessionFoldersPassedOver(const std::function<bool(const std::string&)>& sessionListed);
    // The files of a job built for another agent once it leaves the list (none
    // for this agent's own jobs), whatever its end: the received input file
    // and the object; for the last job of its session, the session's folder
    // when it holds nothing but its environment file and no input file is
    // being received.
    void removeFilesOfJobForAnotherAgent(const Utils::Build::BuildJob& job, bool lastOfSession);
    // Whether an item of the job is scheduled from another agent.
    static bool isBuiltForAnotherAgent(const Utils::Build::BuildJob& job);

    // Whether every name a job of another agent carries (source, items, input
    // and output files) may be shown in a log line: no longer than
    // Texts::PEER_NAME_MAX_BYTES and without control characters.
    static bool namesAreLoggable(const Utils::Build::BuildJob& job);
    // The same for one name (an input file's, as its announcement names it).
    static bool isLoggableName(const std::string& name);

    // The bounds of every compile (builder.remote_compile_cpu_seconds,
    // builder.remote_compile_memory_megabytes, builder.compile_file_megabytes);
    // the compile step adds the paths.
    Platform::ConfinementRules remoteCompileBounds() const;
    // What a compile for another agent may write in its folder together
    // (builder.remote_compile_folder_megabytes), in bytes; the bound of an own
    // hook's compile in its private folder too.
    unsigned long long remoteCompileFolderBytes() const;
    // The record of the folders this agent makes in its work path (session
    // folders for other agents' jobs, private folders of its own compiles); it
    // has a lock of its own.
    SessionFolderRecord& madeFolderRecord() { return madeSessions; }

    // An input file of another agent could not be written and the work folder
    // has fewer than `needed` bytes free: other agents' input files are refused
    // (the status says so) until it has them again.
    void noteInputRefusedForSpace(Poco::UInt64 needed);
    // True while the work folder lacks the space an input file needed; measured
    // anew on each call while it lacks it.
    bool isWorkSpaceFull();

private:
    InputFileReception receiveInputFileIntoSession(Utils::MsgStreamSocket& socket,
                                                   const Utils::Messages::MsgBuildJobSendInputFile& message);
    // One recorded folder; true when it was removed. It leaves the record when
    // it is gone or is not this account's directory (a link is never followed).
    bool removeSessionFolderOfEarlierRun(const std::string& session);
    // Removes the session's folder when it holds nothing but its environment
    // file; false, leaving it, while an input file is being received or while
    // it holds another file.
    bool removeEmptySessionFolder(const std::string& session);
    // The session's folder goes now, or when the reception that holds it back ends.
    void removeSessionFolderNowOrLater(const std::string& session);

    const Poco::Util::AbstractConfiguration& config;
    const std::string temporaryWorkPath;
    std::function<void()> changed;
    // Held shared while an input file of another agent is received, and
    // exclusive while a session's folder is removed.
    Poco::RWLock sessionFoldersLock;
    // The session folders this agent made for other agents' jobs, and the
    // private folders of its own compiles.
    SessionFolderRecord madeSessions;
    // Sessions whose last job ended while an input file arrived (under sessionsPassedOverLock).
    std::set<std::string> sessionsPassedOver;
    Poco::FastMutex sessionsPassedOverLock;
    // The bytes an input file needed when the work folder lacked them; 0 while it has space.
    std::atomic<Poco::UInt64> workSpaceNeeded{0};
};
} // namespace Quarn::Agent
