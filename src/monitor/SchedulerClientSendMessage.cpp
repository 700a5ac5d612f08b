/*
 * Sends one cache command to the scheduler over a connection of its own. send calls connect, which
 * opens the TCP connection within the exchange bound. connect then arms a SocketDeadline with
 * whatever remains of that bound and runs the handshake. Only after that is the request written
 * and the reply read. The deadline, the timedOut flag and exchangeStarted are shared by connect,
 * send, disconnect and reportTimeOut, so a deadline that fired at any step is reported as a
 * time-out when the exchange fails.
 */
#include "monitor/SchedulerClientSendMessage.h"

#include "monitor/MonitorTexts.h"
#include "monitor/SchedulerHandshake.h"
#include "utils/Config.h"
#include "utils/FoundationTexts.h"
#include "utils/Logging.h"
#include "utils/Messages/MsgCreator.h"
#include "utils/Messages/MsgSchedulerCacheOperation.h"
#include "utils/Messages/MsgSchedulerCacheOperationResponse.h"
#include "utils/Socket.h"

#include <Poco/Format.h>
#include <Poco/Net/DNS.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Timestamp.h>

namespace Quarn::Monitor
{
namespace Messages = Utils::Messages;

SchedulerClientSendMessage::SchedulerClientSendMessage(const std::string& host, unsigned port,
                                                       Context commandContext)
    : schedulerHost(host), schedulerPort(port), context(std::move(commandContext))
{
    clusterSecretKey = Utils::getConfigString(context.config, Utils::Texts::KEY_CLUSTER_SECRET_KEY);
    // exchangeBound covers connecting, the handshake and the command together; connect and
    // reportTimeOut both measure it from exchangeStarted.
    exchangeBound = Utils::handshakeTimeout(context.config);
}

SchedulerClientSendMessage::~SchedulerClientSendMessage()
{
    // With no socket open, disconnect only notes an expired deadline and clears the flags.
    disconnect();
}

void SchedulerClientSendMessage::close()
{
    disconnect();
}

bool SchedulerClientSendMessage::isConnected() const
{
    return handshakeDone && socket != nullptr;
}

void SchedulerClientSendMessage::disconnect()
{
    // Checked before the deadline is dropped, because once it is reset nobody can tell that it
    // fired, and reportTimeOut relies on timedOut afterwards.
    if (deadline && deadline->expired())
        timedOut = true;
    // Dropped before the socket it was made with is closed.
    deadline.reset();
    if (socket)
        Utils::closeSocket(*socket->getSocket());
    socket.reset();
    handshakeDone = false;
}

bool SchedulerClientSendMessage::connect()
{
    // An existing socket counts as success with no new handshake; every failed attempt goes
    // through disconnect, so none leaves a socket behind.
    if (socket)
        return true;
    socket = std::make_unique<Utils::MsgStreamSocket>();
    QUARN_LOG_INFO(Texts::CONNECTING, schedulerHost, schedulerPort);
    // The clock starts before the TCP connect, so the time the connect took is taken off what the
    // handshake and the command get.
    exchangeStarted.update();
    bool tcpConnected = false;
    try
    {
        const Poco::Net::SocketAddress address(Poco::Net::SocketAddress::IPv4, schedulerHost,
                                               static_cast<Poco::UInt16>(schedulerPort));
        tcpConnected = Utils::connectSocket(address, *socket->getSocket(), 1, true, exchangeBound);
    }
    catch (const Poco::Exception& e)
    {
        // Only Poco exceptions are caught here and they are logged at debug level only;
        // tcpConnected then stays false.
        QUARN_LOG_DEBUG("%s", e.displayText());
    }
    if (!tcpConnected)
    {
        disconnect();
        return false;
    }
    Utils::applySocketOptions(*socket->getSocket(), context.config);
    // Example: a 10 s bound and a connect that took 3 s leave 7 s for the handshake and the
    // command; a connect that overran leaves 0, never a negative span.
    const Poco::Timespan left = exchangeBound - Poco::Timespan(exchangeStarted.elapsed());
    deadline = std::make_unique<Utils::SocketDeadline>(*socket->getSocket(),
                                                       left > Poco::Timespan(0) ? left : Poco::Timespan(0));
    if (handshake())
    {
        QUARN_LOG_INFO(Texts::CONNECTED, schedulerHost, schedulerPort);
        handshakeDone = true;
    }
    else
    {
        disconnect();
    }
    // After a failed handshake disconnect has reset the socket, so this is false; otherwise it is
    // true with handshakeDone set.
    return socket != nullptr;
}

bool SchedulerClientSendMessage::handshake()
{
    if (!socket)
        return false;
    return schedulerHandshake(*socket, clusterSecretKey, context.componentName, context.version);
}

// Every operation carries agentUuid; the test-data counts are read from the configuration on each
// call, with 10000 and 1000 as the getters' fallbacks.
Utils::CacheOperation SchedulerClientSendMessage::makeCacheOperation(Message message) const
{
    switch (message)
    {
    case PurgeCacheOnAgent:
        return Utils::CacheOperation(Utils::CacheOperationPurgeForAgent, context.agentUuid);
    case PurgeCacheOnAllAgents:
        return Utils::CacheOperation(Utils::CacheOperationPurgeForCluster, context.agentUuid);
    case PurgeCacheOnAgentToMaxDiskSpace:
        return Utils::CacheOperation(Utils::CacheOperationPurgeToMaxSize, context.agentUuid);
    case CreateCacheTestDataOnAgent:
        return Utils::CacheOperation(
            Utils::CacheOperationCreateTestData, context.workTempPath, context.agentUuid,
            Utils::getConfigUInt(context.config, Texts::KEY_TEST_DATA_NUMBER_ENTRIES, 10000),
            Utils::getConfigUInt(context.config, Texts::KEY_TEST_DATA_FILE_SIZE, 1000));
    }
    // Reached only for a value outside the enum; send refuses such values before calling this.
    return Utils::CacheOperation();
}

bool SchedulerClientSendMessage::reportTimeOut()
{
    // A configured socket time-out as long as the bound may end the exchange
    // a moment before the deadline does.
    if ((deadline && deadline->expired()) || exchangeStarted.elapsed() >= exchangeBound.totalMicroseconds())
        timedOut = true;
    // timedOut may already be set by disconnect or send when the deadline had fired.
    if (!timedOut)
        return false;
    // Example: a 15 s bound is logged and shown as 15; totalSeconds drops any fraction.
    const int seconds = static_cast<int>(exchangeBound.totalSeconds());
    QUARN_LOG_ERROR(Texts::CACHE_OPERATION_TIMED_OUT, schedulerHost, schedulerPort, seconds);
    showError(
        Poco::format(Texts::CACHE_OPERATION_TIMEOUT_DESCRIPTION, schedulerHost, schedulerPort, seconds));
    return true;
}

void SchedulerClientSendMessage::showError(const std::string& description)
{
    // Without a showError callback the problem is only in the log; the caption carries this
    // machine's host name.
    if (context.showError)
        context.showError(Poco::format(Texts::CACHE_ERROR_BOX_TEXT, description),
                          Poco::format(Texts::PURGE_CAPTION, Poco::Net::DNS::hostName()));
}

bool SchedulerClientSendMessage::send(unsigned message)
{
    // connect's result is ignored because isConnected also requires the handshake, while connect
    // returns true for any socket already open.
    connect();
    if (!isConnected())
    {
        reportTimeOut();
        return false;
    }
    // The range is checked after connecting, so an unknown value still opens a connection but
    // nothing is sent.
    if (message > CreateCacheTestDataOnAgent)
    {
        QUARN_LOG_ERROR(Texts::UNKNOWN_MESSAGE, message);
        return false;
    }
    QUARN_LOG_DEBUG(Texts::SENDING_CACHE_OPERATION);
    Messages::MsgSchedulerCacheOperation request(makeCacheOperation(static_cast<Message>(message)));
    std::string reply;
    // The deadline armed in connect is still running, so a scheduler that never answers ends this
    // call at the bound.
    const bool answered = socket->sendAndReceive(request.toString(), reply);
    // The answer is in (or the exchange has failed): the bound's work is done.
    if (deadline && deadline->expired())
        timedOut = true;
    deadline.reset();
    if (!answered)
    {
        // A time-out gets its own message; any other failure is only logged as a failed send.
        if (!reportTimeOut())
            QUARN_LOG_ERROR(Texts::SEND_CACHE_OPERATION_FAILED);
        return false;
    }
    auto response = Messages::MsgCreator::createAs<Messages::MsgSchedulerCacheOperationResponse>(reply);
    // A null result from createAs gives false with no log line and nothing shown.
    if (!response)
        return false;
    // Status 0 means accepted; any other status is logged with its number and shown with the
    // scheduler's description.
    if (response->getStatus() == 0)
    {
        QUARN_LOG_DEBUG(Texts::CACHE_OPERATION_OK);
        return true;
    }
    QUARN_LOG_ERROR(Texts::CACHE_OPERATION_ERROR, static_cast<unsigned>(response->getStatus()),
                    response->getStatusDescription());
    showError(response->getStatusDescription());
    return false;
}
} // namespace Quarn::Monitor
