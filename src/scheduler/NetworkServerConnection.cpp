/*
 * Serves one accepted socket. run registers it in the shared open-connection list, then serve
 * reads framed messages and hands each to dispatch; the first message has to be a Connect that
 * passes the account or secret check. Request-answer messages send one reply and keep the loop
 * going. Status streams and long-polls hand the stream to the Scheduler and end the connection
 * when they return. At the end the socket is closed, the scheduler forgets any agent on this host
 * and port, and the connection leaves the list.
 */
#include "scheduler/NetworkServerConnection.h"

#include "scheduler/SchedulerTexts.h"
#include "utils/Config.h"
#include "utils/ConnectCheck.h"
#include "utils/FoundationTexts.h"
#include "utils/LocalAccountRole.h"
#include "utils/Logging.h"
#include "utils/Messages/MsgClusterInfoResponse.h"
#include "utils/Messages/MsgConnect.h"
#include "utils/Messages/MsgConnectResponse.h"
#include "utils/Messages/MsgCreator.h"
#include "utils/Messages/MsgGetScheduledJobs.h"
#include "utils/Messages/MsgNames.h"
#include "utils/Messages/MsgSchedulerAgentRegister.h"
#include "utils/Messages/MsgSchedulerAgentRegisterResponse.h"
#include "utils/Messages/MsgSchedulerAgentStatus.h"
#include "utils/Messages/MsgSchedulerAgentsListGet.h"
#include "utils/Messages/MsgSchedulerCacheOperation.h"
#include "utils/Messages/MsgSchedulerCacheOperationResponse.h"
#include "utils/PeerLineBudget.h"
#include "utils/PeerText.h"
#include "utils/ProgramTexts.h"
#include "utils/ProgramVersion.h"
#include "utils/Socket.h"

#include <Poco/Net/NetException.h>
#include <Poco/Timespan.h>

#include <exception>

namespace Quarn::Scheduler
{
using namespace Utils::Messages;

NetworkServerConnection::NetworkServerConnection(
    const Poco::Net::StreamSocket& socket, const std::shared_ptr<Scheduler>& schedulerValue,
    const Poco::AutoPtr<Poco::Util::AbstractConfiguration>& configValue,
    const std::shared_ptr<OpenConnections>& open)
    : Poco::Net::TCPServerConnection(socket), scheduler(schedulerValue), config(configValue),
      openConnections(open)
{
    try
    {
        // peerAddress can throw once the peer has gone; then host stays empty, port stays 0, and
        // peer takes the fallback text.
        Poco::Net::SocketAddress peerAddress = socket.peerAddress();
        peer = peerAddress.toString();
        host = peerAddress.host().toString();
        port = peerAddress.port();
    }
    catch (const Poco::Exception&)
    {
        peer = Utils::peerAddressText(socket);
    }
    // Read once per connection; handleConnect checks remote peers against it.
    clusterSecretKey = Utils::getConfigString(*config, Utils::Texts::KEY_CLUSTER_SECRET_KEY);
}

NetworkServerConnection::~NetworkServerConnection() = default;

void NetworkServerConnection::run()
{
    // Registering first lets the shutdown drain find and shut this socket.
    openConnections->add(peer, socket());
    // The log budget's key: the list's key for this peer, else the host, else the full peer text
    // when the host is unknown.
    peerKey = openConnections->peerOf(socket());
    if (peerKey.empty())
        peerKey = host.empty() ? peer : host;
    {
        // The stream lives in its own block, so it is destroyed before the connection leaves the
        // open list.
        Utils::MsgStreamSocket stream(&socket());
        // A message longer than the longest any message type may be is not accepted by the stream.
        stream.setReceiveLimit(static_cast<int>(MsgCreator::maxMessageLength()));
        if (mayLog(Poco::Message::PRIO_DEBUG))
            QUARN_LOG_DEBUG(Texts::CLIENT_CONNECTED, peer);
        try
        {
            // Inside the try, so a failure here is logged and ends the connection like any other
            // error.
            Utils::applySocketOptions(socket(), *config);
            serve(stream);
        }
        catch (const Poco::Net::ConnectionAbortedException&)
        {
            if (mayLog(Poco::Message::PRIO_DEBUG))
                QUARN_LOG_DEBUG(Texts::CLOSED_BY_PEER, peer);
        }
        catch (...)
        {
            // The exception text is marked as possibly holding text the peer sent, so logging
            // treats it as such.
            if (mayLog(Poco::Message::PRIO_ERROR))
                QUARN_LOG_CURRENT_EXCEPTION({Texts::HANDLER_ERROR, Texts::HANDLER_STD_ERROR,
                                             Texts::HANDLER_UNKNOWN_ERROR,
                                             Utils::ExceptionTextOrigin::MayHoldPeerText});
        }
        if (mayLog(Poco::Message::PRIO_DEBUG))
            QUARN_LOG_DEBUG(Texts::ENDING_CONNECTION, peer);
        // Closed before the scheduler is told, so nothing more is read from a peer the scheduler
        // has dropped.
        Utils::closeSocket(socket());
        try
        {
            // Errors are swallowed so the connection still leaves the open list below.
            scheduler->removeAgentConnection(host, port);
        }
        catch (...)
        {
        }
    }
    openConnections->remove(peer);
}

void NetworkServerConnection::serve(Utils::MsgStreamSocket& stream)
{
    for (;;)
    {
        std::string text;
        // False on a failed or closed receive; the connection then ends without an answer.
        if (!openConnections->receiveWhileIdle(stream, text))
        {
            if (mayLog(Poco::Message::PRIO_DEBUG))
                QUARN_LOG_DEBUG(Texts::FAILED_TO_RECEIVE, peer);
            return;
        }
        // Text that parses to no message ends the connection unanswered.
        std::unique_ptr<MsgBase> message = MsgCreator::create(text);
        if (!message)
        {
            if (mayLog(Poco::Message::PRIO_DEBUG))
                QUARN_LOG_DEBUG(Texts::FAILED_TO_PARSE, peer);
            return;
        }
        if (!handshakeOk && message->getMsgName() != MsgNames::Connect)
        {
            if (mayLog(Poco::Message::PRIO_DEBUG))
                QUARN_LOG_DEBUG(Texts::BEFORE_HANDSHAKE, peer, Utils::escapedForLog(message->getMsgName()));
            return;
        }
        if (!dispatch(*message, stream))
            return;
        // A Connect that was refused, or whose answer could not be sent, leaves handshakeOk false,
        // so the connection closes right after the answer. A later failed Connect also clears it.
        if (!handshakeOk)
        {
            if (mayLog(Poco::Message::PRIO_DEBUG))
                QUARN_LOG_DEBUG(Texts::HANDSHAKE_NOT_OK, peer);
            return;
        }
    }
}

// Returns true after a request-answer exchange, so serve reads again. An unknown name is only
// logged and also returns true.
bool NetworkServerConnection::dispatch(MsgBase& message, Utils::MsgStreamSocket& stream)
{
    // A status stream or long-poll that returns has ended its conversation, and
    // with it the connection.
    const std::string name = message.getMsgName();
    if (name == MsgNames::ClusterInfo)
        handleClusterInfo(stream);
    else if (name == MsgNames::Connect)
        handleConnect(message, stream);
    else if (name == MsgNames::SchedulerAgentRegister)
        handleRegister(message, stream);
    else if (name == MsgNames::SchedulerAgentsListGet)
    {
        if (mayLog(Poco::Message::PRIO_TRACE))
            QUARN_LOG_TRACE(Texts::AGENT_LIST_REQUESTED, Utils::escapedForLog(message.getSenderHostName()),
                            peer);
        // The thread stays in the scheduler's loop until the list conversation ends; returning
        // false then closes the connection.
        scheduler->agentsListLoop(static_cast<MsgSchedulerAgentsListGet&>(message), host, port, stream);
        return false;
    }
    else if (name == MsgNames::SchedulerAgentStatus)
    {
        // Reads inside the status loop fail once nothing arrives for that many seconds, which ends
        // a silent status stream.
        socket().setReceiveTimeout(Poco::Timespan(Texts::STATUS_RECEIVE_TIMEOUT_SECONDS, 0));
        auto& status = static_cast<MsgSchedulerAgentStatus&>(message);
        if (mayLog(Poco::Message::PRIO_TRACE))
            QUARN_LOG_TRACE(Texts::AGENT_SUBSCRIBING_STATUS,
                            Utils::escapedForLog(status.getAgentIdentifier().getHostname()), peer);
        scheduler->agentStatusLoop(status, host, port, stream);
        return false;
    }
    else if (name == MsgNames::GetScheduledJobs)
    {
        auto& request = static_cast<MsgGetScheduledJobs&>(message);
        if (mayLog(Poco::Message::PRIO_TRACE))
            QUARN_LOG_TRACE(Texts::AGENT_SUBSCRIBING_JOBS,
                            Utils::escapedForLog(request.getAgentIdentifier().getHostname()), peer);
        // The identifier is stamped with the address and port this socket saw before the long-poll
        // starts.
        request.getAgentIdentifier().setPeerIpAddress(host);
        request.getAgentIdentifier().setPeerIpPort(port);
        scheduler->agentGetScheduledJobsLoop(request, stream);
        return false;
    }
    else if (name == MsgNames::SchedulerCacheOperation)
        handleCacheOperation(message, stream);
    else if (mayLog(Poco::Message::PRIO_ERROR))
        QUARN_LOG_ERROR(Texts::UNKNOWN_MESSAGE, Utils::escapedForLog(name));
    return true;
}

// A failed send is only logged; serve goes on to the next receive.
void NetworkServerConnection::send(Utils::MsgStreamSocket& stream, const MsgBase& message)
{
    const std::string text = message.toString();
    if (!stream.sendMessage(text) && mayLog(Poco::Message::PRIO_ERROR))
        QUARN_LOG_ERROR(Texts::FAILED_TO_SEND, Utils::escapedForLog(message.getMsgName()));
}

void NetworkServerConnection::handleClusterInfo(Utils::MsgStreamSocket& stream)
{
    MsgClusterInfoResponse response;
    scheduler->getClusterInfo(response);
    send(stream, response);
}

void NetworkServerConnection::handleConnect(MsgBase& message, Utils::MsgStreamSocket& stream)
{
    auto& request = static_cast<MsgConnect&>(message);
    const std::string component = request.getComponentName();
    if (mayLog(Poco::Message::PRIO_DEBUG))
        QUARN_LOG_DEBUG(Texts::HANDSHAKE_STARTING, Utils::escapedForLog(component),
                        Utils::escapedForLog(request.getSenderHostName()), peer,
                        Utils::escapedForLog(request.getInfo()));
    // Only the agent and monitor components are admitted, checked against the cluster secret and
    // this program's version.
    const Utils::ConnectCheck check(clusterSecretKey, {Texts::COMPONENT_AGENT, Texts::COMPONENT_MONITOR},
                                    Utils::programVersion());
    // A peer of this machine is admitted by its account: only the services'
    // accounts speak to the scheduler from here (a developer reads no secret
    // and is no agent, whatever it sends); another machine's by the secret.
    const long account = openConnections->accountOf(socket());
    const Utils::LocalAccountRole role = Utils::localAccountRole(account);
    // A local peer is judged by its account's role, a remote one by the secret the Connect
    // carries.
    const Utils::ConnectCheckResult result =
        account >= 0 ? check.checkLocal(request, role, {}) : check.check(request);
    // A local account that is not a service's gets its own error line naming the account; every
    // other outcome goes to logRefusal.
    if (account >= 0 && role != Utils::LocalAccountRole::Service)
    {
        if (mayLog(Poco::Message::PRIO_ERROR))
            QUARN_LOG_ERROR(Utils::ProgramTexts::kHandshakeAccountRefused,
                            Utils::escapedForLog(request.getSenderHostName()), peer, account,
                            Utils::escapedForLog(component));
    }
    else
        check.logRefusal(result, request, peer, Utils::localAddressText(*stream.getSocket()), peerKey);
    MsgConnectResponse response;
    response.setStatus(result.status, result.description);
    // The connection is admitted only when the check accepted it.
    handshakeOk = result.accepted();
    if (handshakeOk)
    {
        componentName = component;
        if (mayLog(Poco::Message::PRIO_DEBUG))
            QUARN_LOG_DEBUG(Texts::HANDSHAKE_OK, Utils::escapedForLog(component),
                            Utils::escapedForLog(request.getSenderHostName()), peer);
    }
    // If the answer cannot be sent, handshakeOk is cleared, so serve closes even after an accepted
    // check.
    if (!stream.sendMessage(response.toString()))
    {
        if (mayLog(Poco::Message::PRIO_DEBUG))
            QUARN_LOG_DEBUG(Texts::CLOSED_BY_PEER, peer);
        handshakeOk = false;
    }
}

bool NetworkServerConnection::mayLog(Poco::Message::Priority priority) const
{
    // The bound is shared by every connection with the same peerKey.
    return Utils::mayLogForPeer(peerKey, priority);
}

void NetworkServerConnection::handleRegister(MsgBase& message, Utils::MsgStreamSocket& stream)
{
    auto& request = static_cast<MsgSchedulerAgentRegister&>(message);
    if (mayLog(Poco::Message::PRIO_DEBUG))
        QUARN_LOG_DEBUG(Texts::AGENT_ATTEMPTING_REGISTER,
                        Utils::escapedForLog(request.getAgentIdentifier().getHostname()), peer);
    // Same stamping as for the long-poll, so the registration carries the address this socket saw.
    request.getAgentIdentifier().setPeerIpAddress(host);
    request.getAgentIdentifier().setPeerIpPort(port);
    MsgSchedulerAgentRegisterResponse response;
    scheduler->registerAgent(request, response);
    send(stream, response);
}

void NetworkServerConnection::handleCacheOperation(MsgBase& message, Utils::MsgStreamSocket& stream)
{
    const Utils::CacheOperation operation =
        static_cast<MsgSchedulerCacheOperation&>(message).getCacheOperation();
    MsgSchedulerCacheOperationResponse response;
    const Poco::Int32 id = operation.getCacheOperationId();
    // Id 4 is run for the whole cluster with no detail in the answer. Ids 2, 3 and 5 go to one
    // agent, whose call fills the response.
    if (id == 4)
    {
        if (mayLog(Poco::Message::PRIO_DEBUG))
            QUARN_LOG_DEBUG(Texts::CACHE_OPERATION_FOR_CLUSTER,
                            Utils::escapedForLog(operation.getCacheOperationName()),
                            Utils::escapedForLog(operation.getAgentUuid()), peer);
        scheduler->cacheOperationForCluster(operation);
    }
    else if (id == 2 || id == 3 || id == 5)
    {
        if (mayLog(Poco::Message::PRIO_DEBUG))
            QUARN_LOG_DEBUG(Texts::CACHE_OPERATION_FOR_AGENT,
                            Utils::escapedForLog(operation.getCacheOperationName()),
                            Utils::escapedForLog(operation.getAgentUuid()), peer);
        scheduler->cacheOperationForAgent(operation, response);
    }
    else
        response.setStatus(Texts::CACHE_OPERATION_FAILED,
                           Poco::format(Texts::CACHE_OPERATION_NOT_HANDLED, static_cast<unsigned>(id)));
    send(stream, response);
}
} // namespace Quarn::Scheduler
