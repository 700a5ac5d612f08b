#pragma once

#include "scheduler/NetworkServer.h"
#include "scheduler/Scheduler.h"
#include "utils/Messages/MsgBase.h"
#include "utils/MsgStreamSocket.h"

#include <Poco/AutoPtr.h>
#include <Poco/Message.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/TCPServerConnection.h>
#include <Poco/Util/AbstractConfiguration.h>

#include <memory>
#include <string>

namespace Quarn::Scheduler
{
// One accepted connection: receives framed messages and serves them until the
// peer leaves. Only "Connect" is served before a handshake succeeded; any other
// first message closes the connection unanswered. Status streams and long-polls
// keep the thread inside the Scheduler until they end.
class NetworkServerConnection : public Poco::Net::TCPServerConnection
{
public:
    NetworkServerConnection(const Poco::Net::StreamSocket& socket,
                            const std::shared_ptr<Scheduler>& scheduler,
                            const Poco::AutoPtr<Poco::Util::AbstractConfiguration>& config,
                            const std::shared_ptr<OpenConnections>& openConnections);
    ~NetworkServerConnection() override;

    void run() override;

private:
    void serve(Utils::MsgStreamSocket& stream);
    // False when the connection ends after the message.
    bool dispatch(Utils::Messages::MsgBase& message, Utils::MsgStreamSocket& stream);
    void handleConnect(Utils::Messages::MsgBase& message, Utils::MsgStreamSocket& stream);
    void handleClusterInfo(Utils::MsgStreamSocket& stream);
    void handleRegister(Utils::Messages::MsgBase& message, Utils::MsgStreamSocket& stream);
    void handleCacheOperation(Utils::Messages::MsgBase& message, Utils::MsgStreamSocket& stream);
    void send(Utils::MsgStreamSocket& stream, const Utils::Messages::MsgBase& message);
    // Whether a line of the priority about this connection is logged: the
    // lines of one peer (an account of this machine, or an address) are
    // bounded together (PeerLineBudget), from its connect on.
    bool mayLog(Poco::Message::Priority priority) const;

    std::shared_ptr<Scheduler> scheduler;
    Poco::AutoPtr<Poco::Util::AbstractConfiguration> config;
    std::shared_ptr<OpenConnections> openConnections;
    std::string peer;
    // The peer as the lines' bound counts it.
    std::string peerKey;
    std::string host;
    Poco::UInt32 port = 0;
    std::string componentName;
    bool handshakeOk = false;
    std::string clusterSecretKey;
};
} // namespace Quarn::Scheduler
