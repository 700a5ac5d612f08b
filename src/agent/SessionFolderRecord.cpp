#include "agent/SessionFolderRecord.h"

#include "agent/AgentTexts.h"
#include "platform/OpenedFolder.h"
#include "utils/Build/BuilderUtils.h"
#include "utils/LockOrder.h"
#include "utils/Logging.h"

#include <cerrno>
#include <sstream>

namespace Quarn::Agent
{
using Utils::LockOrder;

namespace
{
// A record names the folders of the jobs that run at once: far less than this.
constexpr unsigned long long kMaxRecordBytes = 1ull << 20;
} // namespace

SessionFolderRecord::SessionFolderRecord(const std::string& workPath)
    : folderPath(workPath), path(workPath + Texts::SESSION_RECORD_FILE_NAME)
{
}

bool SessionFolderRecord::isRecordedName(const std::string& name)
{
    for (const std::string prefix : {Texts::JOB_FOLDER_PREFIX, Texts::PEER_FOLDER_PREFIX})
        if (name.compare(0, prefix.size(), prefix) == 0 &&
            Utils::Build::isUuidText(name.substr(prefix.size())))
            return true;
    return Utils::Build::isUuidText(name);
}

std::set<std::string> SessionFolderRecord::load()
{
    LockOrder lockOrder(LockOrder::Leaf);
    Poco::FastMutex::ScopedLock lock(mutex);
    sessions.clear();
    // Opened without following a link or waiting, then looked at: a FIFO,
    // a link or another account's file at the name is never read.
    Platform::OpenedFolder work;
    if (work.open(folderPath) != 0)
        return sessions;
    std::string text;
    if (const int error = work.readOwnFile(Texts::SESSION_RECORD_FILE_NAME, kMaxRecordBytes, text);
        error != 0)
    {
        if (error != ENOENT)
        {
            QUARN_LOG_WARNING(Texts::SESSION_RECORD_NOT_OWN, path);
            work.removeEntry(Texts::SESSION_RECORD_FILE_NAME);
        }
        return sessions;
    }
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
    {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (isRecordedName(line))
            sessions.insert(line);
    }
    return sessions;
}

bool SessionFolderRecord::add(const std::string& session)
{
    LockOrder lockOrder(LockOrder::Leaf);
    Poco::FastMutex::ScopedLock lock(mutex);
    if (!sessions.insert(session).second)
        return true;
    if (write())
        return true;
    // Tried again with the session's next input file.
    sessions.erase(session);
    return false;
}

void SessionFolderRecord::forget(const std::string& session)
{
    LockOrder lockOrder(LockOrder::Leaf);
    Poco::FastMutex::ScopedLock lock(mutex);
    if (sessions.erase(session) > 0)
        write();
}

bool SessionFolderRecord::write()
{
    // The work path is the group's to write: the record is reached only from
    // the opened folder, and written through a name no member can guess.
    Platform::OpenedFolder work;
    if (work.open(folderPath) != 0)
        return false;
    // No session, no record: the work path holds nothing of finished jobs.
    if (sessions.empty())
    {
        const int error = work.removeEntry(Texts::SESSION_RECORD_FILE_NAME);
        return error == 0 || error == ENOENT;
    }
    std::string text;
    for (const std::string& session : sessions)
        text += session + "\n";
    return work.replaceEntry(Texts::SESSION_RECORD_FILE_NAME, text, Texts::SESSION_RECORD_FILE_MODE) == 0;
}
} // namespace Quarn::Agent
