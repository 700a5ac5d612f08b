#pragma once

// What this agent keeps for the jobs it takes from other agents: the folders
// it makes for them below its work path (one per job of a connection, its
// own, `peer-<uuid>`, mode 0700, and the record of those folders), the input
// files it receives into them, the bounds of their compiles, the removal of
// their folders once their job leaves the list or, for a job never handed
// over, once its connection ends, and the work folder's want of space for
// their input files. The jobs themselves are entered into the Builder's list.
//
// Locks: foldersLock (LockOrder::SessionFolders), which ranks after the
// Builder's list, slot and statistics locks; under it only the record's own
// lock (a leaf) is taken. No file is received or removed under it.

#include "agent/SessionFolderRecord.h"
#include "platform/ProcessConfinement.h"
#include "utils/Build/BuildJob.h"

#include <Poco/Mutex.h>
#include <Poco/Types.h>
#include <Poco/Util/AbstractConfiguration.h>

#include <atomic>
#include <functional>
#include <map>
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

    // Receives the input file that the message announces, on the connection,
    // into the folder this agent makes for that job of that connection:
    // <folder>/<session>/<input file name>, through a temporary file renamed
    // into place, every part reached from the folder with no link followed. A
    // name that is not a plain path below it ("..", absolute, empty parts) is
    // refused, and so is a file that holds an include directive (see
    // IncludeDirectiveScan). A connection keeps one such folder for a job it
    // has not handed over yet: an input of another job replaces it.
    InputFileReception receiveInputFile(Utils::MsgStreamSocket& socket,
                                        const Utils::Messages::MsgBuildJobSendInputFile& message,
                                        Poco::UInt64 connectionId);
    // The folder (a directory form) that the job the connection hands over
    // keeps its files below, as its work path: the one its input arrived in on
    // this connection, else a new one. From now on it is the job's and goes
    // with it (removeFilesOfJobForAnotherAgent). Empty (logged) when no folder
    // could be made.
    std::string takeFolderForJob(const Utils::Build::BuildJob& job, Poco::UInt64 connectionId);
    // The connection ended: the folder of a job it never handed over goes.
    void connectionEnded(Poco::UInt64 connectionId);
    // The folders whose removal failed (a compiler that was ending still
    // wrote there) are tried again: as each task ends.
    void removeFoldersLeft();
    // The files of a job built for another agent once it leaves the list (none
    // for this agent's own jobs), whatever its end: its folder with everything
    // in it.
    void removeFilesOfJobForAnotherAgent(const Utils::Build::BuildJob& job);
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
    // One recorded folder; true when it was removed. It leaves the record when
    // it is gone or is not this account's directory (a link is never followed).
    bool removeSessionFolderOfEarlierRun(const std::string& session);
    // The folder for the job of the key on the connection, made when it has
    // none (the connection's folder of another job goes first); empty when
    // none could be made.
    std::string folderOfConnection(Poco::UInt64 connectionId, const std::string& jobKey);
    // Makes a new folder of this agent's own below the work path; its name, or
    // empty with `why` set.
    std::string makeFolder(std::string& why);
    // Removes the folder with everything in it; noted to be tried again when
    // something stays.
    void removeFolder(const std::string& name);

    const Poco::Util::AbstractConfiguration& config;
    const std::string temporaryWorkPath;
    std::function<void()> changed;
    // The session folders this agent made in earlier runs, the folders it
    // makes for other agents' jobs, and the private folders of its own compiles.
    SessionFolderRecord madeSessions;
    // Under foldersLock: for each connection, the folder of the job whose input
    // arrived and which it has not handed over yet (its job's key, its name);
    // the folders handed over to jobs (each job's work path names its own);
    // those whose removal left something.
    std::map<Poco::UInt64, std::pair<std::string, std::string>> connectionFolders;
    std::set<std::string> jobFolders;
    std::set<std::string> foldersLeft;
    Poco::FastMutex foldersLock;
    // The bytes an input file needed when the work folder lacked them; 0 while it has space.
    std::atomic<Poco::UInt64> workSpaceNeeded{0};
};
} // namespace Quarn::Agent
