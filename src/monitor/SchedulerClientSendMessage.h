#pragma once

// One cache maintenance command from the monitor to the scheduler, over a short
// connection of its own: connect, handshake, one "SchedulerCacheOperation" and
// its answer. The whole exchange is bounded (Utils::handshakeTimeout): a
// scheduler that accepts the connection and does not answer in time is shown
// as a failure. The connection closes when the sender is destroyed. An
// instance belongs to one thread; the window runs it off the GUI thread.

#include "utils/CacheOperation.h"
#include "utils/MsgStreamSocket.h"
#include "utils/SocketDeadline.h"
#include "utils/Version.h"

#include <Poco/Timespan.h>
#include <Poco/Timestamp.h>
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
    // getter's log line) and the bound of the exchange.
    SchedulerClientSendMessage(const std::string& host, unsigned port, Context commandContext);
    virtual ~SchedulerClientSendMessage();
    SchedulerClientSendMessage(const SchedulerClientSendMessage&) = delete;
    SchedulerClientSendMessage& operator=(const SchedulerClientSendMessage&) = delete;

    virtual void close();
    // True when the scheduler accepted the command (status 0). A refusal, and
    // an exchange that ran out of time, is shown through the context's showError.
    virtual bool send(unsigned message);
    // Connects within the bound and makes the handshake within what is left of it.
    virtual bool connect();
    virtual bool isConnected() const;
    virtual bool handshake();
    virtual void disconnect();

    // The operation a command sends (the test-data keys are read now).
    Utils::CacheOperation makeCacheOperation(Message message) const;
    // How long connecting, the handshake and the command may take together.
    Poco::Timespan getExchangeBound() const { return exchangeBound; }

private:
    // True (after logging and showing it) when the exchange ran out of time.
    bool reportTimeOut();
    void showError(const std::string& description);

    std::string schedulerHost;
    unsigned schedulerPort;
    Context context;
    std::unique_ptr<Utils::MsgStreamSocket> socket;
    std::string clusterSecretKey;
    bool handshakeDone = false;
    Poco::Timespan exchangeBound;
    Poco::Timestamp exchangeStarted;
    // Shuts the connection down when the exchange outlives its bound; made once
    // the connection stands, released when the exchange is over.
    std::unique_ptr<Utils::SocketDeadline> deadline;
    bool timedOut = false;
};
} // namespace Quarn::Monitor
