/*
 * Watches for the agent's UUID on a thread of its own and hands it, or an empty string when none
 * came, to the report callback. waitForUuid reads the XML file up to `checks` times, pausing
 * between reads. The pause waits on the mutex and condition variable that the destructor signals,
 * so destroying the watch cuts the wait short and drops the report.
 */
#include "monitor/AgentUuidWatch.h"

#include "utils/ConfigFileTrust.h"
#include "utils/ConfigKeys.h"
#include "utils/File.h"
#include "utils/Logging.h"

#include <Poco/AutoPtr.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Util/XMLConfiguration.h>

#include <chrono>
#include <memory>

namespace Quarn::Monitor
{
namespace
{
// False, and the refusal logged, when the file is another account's than
// root's, the service account's or this one's (or a link such an account made).
bool isTrusted(const std::string& path)
{
    try
    {
        Utils::requireTrustedConfigFile(path);
        return true;
    }
    catch (const Poco::FileAccessDeniedException& e)
    {
        QUARN_LOG_ERROR("%s", e.displayText());
        return false;
    }
}
} // namespace

std::string AgentUuidWatch::waitForUuid(const std::string& path, const Pause& pause)
{
    std::unique_ptr<Poco::Exception> failure;
    for (int check = 0; check < checks; ++check)
    {
        if (Utils::fileExists(path))
        {
            // A file that fails the ownership check ends the wait at once with no UUID; it is not
            // read again.
            if (!isTrusted(path))
                return std::string();
            try
            {
                Poco::AutoPtr<Poco::Util::XMLConfiguration> file = new Poco::Util::XMLConfiguration(path);
                const std::string uuid = file->getString(Utils::ConfigKeys::kAgentUuid, "");
                if (!uuid.empty())
                    return uuid;
                // A readable file without the key is no failure: only a parse error from the last
                // read is logged once the checks run out.
                failure.reset();
            }
            catch (const Poco::Exception& e)
            {
                failure.reset(e.clone());
            }
        }
        // Returns false once the watch is stopping, which ends the wait without a UUID.
        if (!pause(pauseMilliseconds))
            return std::string();
    }
    if (failure)
        QUARN_LOG_ERROR("%s", failure->displayText());
    return std::string();
}

AgentUuidWatch::AgentUuidWatch(const std::string& path, Report report)
{
    thread = std::thread(
        [this, path, report = std::move(report)]
        {
            const std::string uuid =
                waitForUuid(path, [this](long milliseconds) { return pause(milliseconds); });
            // The report runs under the lock, so a destructor that starts meanwhile waits for it
            // to end.
            std::lock_guard<std::mutex> lock(mutex);
            if (!stopping)
                report(uuid);
        });
}

AgentUuidWatch::~AgentUuidWatch()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    stopped.notify_all();
    thread.join();
}

bool AgentUuidWatch::pause(long milliseconds)
{
    std::unique_lock<std::mutex> lock(mutex);
    return !stopped.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return stopping; });
}
} // namespace Quarn::Monitor
