#pragma once

// Whether a job that this machine's hook submits stays within its own build.
// The job names a session, whose folder below the work path is its developer's
// (made by their hook, shared with this agent's account alone), and the files
// this agent reads and writes there for it: the pre-processed input and the
// object. Any member of the group can speak to the agent, so a job is taken
// only from the account that owns its session folder, and only when each of
// those files lies within that folder, reached from it with no link: no
// developer has the agent read or write the files of another's build. The
// check looks at the folder when the job arrives; what the agent later reads
// or writes there it opens without following links.

#include "utils/Build/BuildJob.h"

#include <string>

namespace Quarn::Agent
{
class HookSessionCheck
{
public:
    // `sessionFolder`: the job's session folder; `account`: the user id at the
    // other end of the hook's connection, -1 when it could not be learned.
    HookSessionCheck(std::string sessionFolder, long account);

    // Why the job may not use the folder: the account is unknown, or the
    // folder is no directory (a link, missing, another thing) that the account
    // owns. Empty when it may. Names the folder escaped for the log.
    std::string folderRefusal() const;
    // Why a path that the job's compile reads or writes is not the session's:
    // the items' outputs, and a compile item's input and pre-processed file;
    // empty when each lies within the folder, reached with no link. Call it
    // with the items' paths derived for the folder.
    std::string pathsRefusal(const Utils::Build::BuildJob& job) const;
    // The same for one path.
    std::string pathRefusal(const std::string& path) const;

private:
    std::string folder;
    long account;
};
} // namespace Quarn::Agent
