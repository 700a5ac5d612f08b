#include "agent/SessionFolderRecord.h"

#include "agent/AgentTexts.h"
#include "platform/SessionFolder.h"
#include "utils/Build/BuilderUtils.h"
#include "utils/File.h"
#include "utils/LockOrder.h"
#include "utils/Logging.h"

#include <vector>

namespace Quarn::Agent
{
using Utils::LockOrder;

SessionFolderRecord::SessionFolderRecord(const std::string& workPath)
    : path(workPath + Texts::SESSION_RECORD_FILE_NAME)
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
    if (Platform::ownerOfPath(path) < 0)
        return sessions;
    if (!Platform::isOwnedByThisUser(path))
    {
        QUARN_LOG_WARNING(Texts::SESSION_RECORD_NOT_OWN, path);
        Utils::deleteFile(path, 1, 0);
        return sessions;
    }
    std::vector<std::string> lines;
    Utils::readLines(path, lines);
    for (const std::string& line : lines)
        if (isRecordedName(line))
            sessions.insert(line);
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
    // No session, no record: the work path holds nothing of finished jobs.
    if (sessions.empty())
        return Utils::deleteFile(path, 1);
    std::string text;
    for (const std::string& session : sessions)
        text += session + "\n";
    return Utils::replaceFile(path, text, Texts::SESSION_RECORD_FILE_MODE);
}
} // namespace Quarn::Agent
