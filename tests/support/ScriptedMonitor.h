#pragma once

#include "support/ProtocolClient.h"
#include "utils/CacheOperation.h"
#include "utils/Messages/MsgSchedulerAgentsListResponse.h"
#include "utils/Messages/MsgSchedulerCacheOperationResponse.h"

#include <functional>
#include <memory>
#include <string>

namespace Quarn::TestSupport
{
// A monitor as the scheduler sees it, over real TCP: its status connection
// (handshake, ClusterInfo, one SchedulerAgentsListGet, then the lists the
// scheduler pushes) and one short connection per cache command.
class ScriptedMonitor
{
public:
    static constexpr long kWaitMilliseconds = 20000;
    using ListResponse = Utils::Messages::MsgSchedulerAgentsListResponse;

    explicit ScriptedMonitor(unsigned schedulerPort, const std::string& secret = defaultSecret());
    static std::string defaultSecret();

    // Connect, handshake, ClusterInfo, SchedulerAgentsListGet; false when a step failed.
    bool openAgentsList();
    // The next list pushed, or null within the time.
    std::unique_ptr<ListResponse> nextList(long milliseconds = kWaitMilliseconds);
    // Reads lists until one satisfies the test; null when none did in time.
    std::unique_ptr<ListResponse> waitForList(const std::function<bool(ListResponse&)>& test,
                                              long milliseconds = kWaitMilliseconds);
    // Sends the cache command on a connection of its own; the answer, or null.
    std::unique_ptr<Utils::Messages::MsgSchedulerCacheOperationResponse>
    cacheCommand(const Utils::CacheOperation& operation);

    ProtocolClient& listConnection() { return list; }

private:
    unsigned port;
    std::string secret;
    ProtocolClient list;
};
} // namespace Quarn::TestSupport
