/*
 * Plays a monitor against the scheduler. The list connection is created at construction, and
 * openAgentsList opens it and subscribes; after that, nextList and waitForList read the lists the
 * scheduler pushes on it. Each cacheCommand uses a short connection of its own to the same port
 * with the same secret.
 */
#include "support/ScriptedMonitor.h"

#include "utils/DefaultConfigTexts.h"
#include "utils/Messages/MsgClusterInfo.h"
#include "utils/Messages/MsgClusterInfoResponse.h"
#include "utils/Messages/MsgSchedulerAgentsListGet.h"
#include "utils/Messages/MsgSchedulerCacheOperation.h"

#include <Poco/Timestamp.h>

namespace Quarn::TestSupport
{
using namespace Utils::Messages;

ScriptedMonitor::ScriptedMonitor(unsigned schedulerPort, const std::string& secretValue)
    : port(schedulerPort), secret(secretValue), list(schedulerPort)
{
}

std::string ScriptedMonitor::defaultSecret()
{
    return Utils::DEFAULT_CLUSTER_SECRET_KEY;
}

bool ScriptedMonitor::openAgentsList()
{
    // Each step runs only if the previous one succeeded. The ClusterInfo answer is read and
    // dropped first, so the next read returns the list answer rather than the ClusterInfo reply.
    return list.connect() && list.handshake(secret, "quarn-monitor") == 0 && list.send(MsgClusterInfo()) &&
           list.receiveAs<MsgClusterInfoResponse>(kWaitMilliseconds) &&
           list.send(MsgSchedulerAgentsListGet());
}

std::unique_ptr<ScriptedMonitor::ListResponse> ScriptedMonitor::nextList(long milliseconds)
{
    return list.receiveAs<ListResponse>(milliseconds);
}

std::unique_ptr<ScriptedMonitor::ListResponse>
ScriptedMonitor::waitForList(const std::function<bool(ListResponse&)>& test, long milliseconds)
{
    Poco::Timestamp started;
    for (;;)
    {
        // elapsed() is in microseconds, hence the division by 1000. With 20000 ms allowed and 7500
        // ms already spent, the next read waits at most 12500 ms.
        long left = milliseconds - static_cast<long>(started.elapsed() / 1000);
        if (left <= 0)
            return nullptr;
        std::unique_ptr<ListResponse> response = nextList(left);
        // A read that times out ends the search. A list that fails the test is dropped, and the
        // loop reads the next one.
        if (!response)
            return nullptr;
        if (test(*response))
            return response;
    }
}

std::unique_ptr<MsgSchedulerCacheOperationResponse>
ScriptedMonitor::cacheCommand(const Utils::CacheOperation& operation)
{
    // A fresh connection per command, separate from the list connection, so command answers never
    // mix with pushed lists.
    ProtocolClient command(port);
    if (!command.connect() || command.handshake(secret, "quarn-monitor") != 0)
        return nullptr;
    if (!command.send(MsgSchedulerCacheOperation(operation)))
        return nullptr;
    return command.receiveAs<MsgSchedulerCacheOperationResponse>(kWaitMilliseconds);
}
} // namespace Quarn::TestSupport
