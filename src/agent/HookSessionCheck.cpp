/*
 * Checks a job submitted by the hook against its session folder. folderRefusal tests the folder's
 * owner against the account at the far end of the connection. pathsRefusal visits every item and
 * tests each session path it uses with pathRefusal. Each returns a refusal text, or empty when the
 * job may proceed.
 */
#include "agent/HookSessionCheck.h"

#include "agent/AgentTexts.h"
#include "agent/JobItemWalk.h"
#include "platform/SessionFolder.h"
#include "utils/LoggedPath.h"

#include <Poco/Format.h>

#include <cstring>
#include <utility>
#include <vector>

namespace Quarn::Agent
{
namespace
{
// The paths below the session that the agent reads or writes for the item.
std::vector<std::string> sessionPathsOf(const Utils::Build::BuildJobItemPtr& item)
{
    // Every item contributes its output path, and a compile item adds its input and pre-processed
    // file.
    std::vector<std::string> paths{item->getOutputFileNamePath()};
    if (auto compile = asCompileItem(item))
    {
        paths.push_back(compile->getInputFileNamePath());
        paths.push_back(compile->getCppPreProcessedFileNamePath());
    }
    return paths;
}
} // namespace

HookSessionCheck::HookSessionCheck(std::string sessionFolder, long accountAtFarEnd)
    : folder(std::move(sessionFolder)), account(accountAtFarEnd)
{
}

std::string HookSessionCheck::folderRefusal() const
{
    // A negative account (unknown) is refused before the folder is looked at.
    if (account < 0)
        return Texts::SESSION_ACCOUNT_UNKNOWN;
    if (!Platform::isDirectoryOwnedBy(folder, account))
        return Poco::format(std::string(Texts::SESSION_NOT_ACCOUNTS), Utils::escapedPathForLog(folder));
    return std::string();
}

std::string HookSessionCheck::pathsRefusal(const Utils::Build::BuildJob& job) const
{
    std::string refusal;
    visitJobItems(job,
                  [this, &refusal](const Utils::Build::BuildJobItemPtr& item)
                  {
                      for (const std::string& path : sessionPathsOf(item))
                          if (refusal.empty() && !path.empty())
                              refusal = pathRefusal(path);
                  });
    return refusal;
}

std::string HookSessionCheck::pathRefusal(const std::string& path) const
{
    // A nonzero result is an errno value, which strerror renders in the refusal along with both
    // escaped paths.
    const int error = Platform::reachedWithoutLinks(folder, path);
    if (error == 0)
        return std::string();
    return Poco::format(std::string(Texts::SESSION_PATH_NOT_WITHIN), Utils::escapedPathForLog(path),
                        Utils::escapedPathForLog(folder), std::string(std::strerror(error)));
}
} // namespace Quarn::Agent
