#pragma once

// One cache maintenance command from the monitor to the scheduler, over a short
// connection of its own: connect, handshake, one "SchedulerCacheOperation" and
// its answer. The connection closes when the sender is destroyed. GUI thread only.

#include "utils/CacheOperation.h"
#include "utils/MsgStreamSocket.h"
#include "utils/Version.h"

#include <Poco/Util/AbstractConfiguration.h>

#include <functional>
#include <memory>
#include <string>

namespace Quarn::Monitor
{
class SchedulerClientSendMessage
{
public:
    enum Message : unsigned
    {
        PurgeCacheOnAgent = 0,
        PurgeCacheOnAllAgents = 1,
        PurgeCacheOnAgentToMaxDiskSpace = 2,
        CreateCacheTestDataOnAgent = 3,
    };

    // What the command needs besides the scheduler's address: the configuration
    // (cluster secret, test-data keys), this machine's agent and the work-temp
    // directory, and how to show the scheduler's refusal (text, caption).
    struct Context
    {
        const Poco::Util::AbstractConfiguration& config;
        std::string componentName;
        Utils::Version version;
        std::string agentUuid;
        std::string workTempPath;
        std::function<void(const std::string& text, const std::string& caption)> showError;
    };

    // Reads cluster_secret_key (no default: a missing key throws after the
    // getter's log line).
    SchedulerClientSendMessage(const std::string& host, unsigned port, Context commandContext);
    virtual ~SchedulerClientSendMessage();
    SchedulerClientSendMessage(const SchedulerClientSendMessage&) = delete;
    SchedulerClientSendMessage& operator=(const SchedulerClientSendMessage&) = delete;

    virtual void close();
    // True when the scheduler accepted the command (status 0).
    virtual bool send(unsigned message);
    virtual bool connect();
    virtual bool isConnected() const;
    virtual bool handshake();
    virtual void disconnect();

    // The operation a command sends (the test-data keys are read now).
    Utils::CacheOperation makeCacheOperation(Message message) const;

private:
    std::string schedulerHost;
    unsigned schedulerPort;
    Context context;
    std::unique_ptr<Utils::MsgStreamSocket> socket;
    std::string clusterSecretKey;
    bool handshakeDone = false;
};
} // namespace Quarn::Monitor
