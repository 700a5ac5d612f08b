#pragma once

// The session folders the agent made in its work path for other agents' jobs,
// and the private folders (`compile-<uuid>`) it makes there for its own hook's
// compiles (PrivateCompileCopy).
// Hooks make session folders in the same place, for builds that may still run;
// only the folders named here are the agent's own to remove when it starts. The
// record is a small file in the work path (one session uuid a line), replaced
// whole at every change and noted before the folder is made, so that a start
// after a crash still finds every folder the agent made; it is removed when it
// holds no session. Thread-safe.

#include <Poco/Mutex.h>

#include <set>
#include <string>

namespace Quarn::Agent
{
class SessionFolderRecord
{
public:
    // The record file in the work path (a directory form); nothing is read yet.
    explicit SessionFolderRecord(const std::string& workPath);

    // Whether a line names a folder the record holds: a session uuid, or
    // "compile-" and a uuid.
    static bool isRecordedName(const std::string& name);

    // Takes in the folders an earlier run recorded and gives them. The record
    // is reached from the opened work path, opened without following a link
    // and without waiting, then looked at: one that is not a regular file of
    // this account with one link (a link, a FIFO, another account's file) is
    // nobody's and is removed unread (logged). Lines that name no such folder
    // are dropped.
    std::set<std::string> load();

    // Notes the session before its folder is made. False when the record could
    // not be written (logged): the folder then goes only by the age purge.
    bool add(const std::string& session);

    // The session's folder is gone: it leaves the record (written only when it
    // held the session).
    void forget(const std::string& session);

    const std::string& getPath() const { return path; }

private:
    // Writes the whole record, or removes it when it holds no session; the
    // caller holds the mutex.
    bool write();

    std::string folderPath;
    std::string path;
    std::set<std::string> sessions;
    Poco::FastMutex mutex;
};
} // namespace Quarn::Agent
