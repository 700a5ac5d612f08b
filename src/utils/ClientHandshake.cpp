/*
 * Runs the client half of the connect handshake. The hello's fields are packed into a Connect
 * message and sent through a caller-supplied exchange function. The reply is parsed as a
 * ConnectResponse. The socket overload only wraps sendAndReceive in such a function, so both paths
 * share one body.
 */
#include "utils/ClientHandshake.h"

#include "utils/Messages/MsgConnect.h"
#include "utils/Messages/MsgConnectResponse.h"
#include "utils/Messages/MsgCreator.h"

namespace Quarn::Utils
{
ClientHandshakeResult clientHandshake(const MessageExchange& exchange, const ClientHello& hello)
{
    const Messages::MsgConnect request(hello.clusterSecretKey, hello.componentName, hello.version.major,
                                       hello.version.minor, hello.version.revision, hello.version.hotfix,
                                       hello.info);
    ClientHandshakeResult result;
    std::string reply;
    // Both early returns leave answered false, so the caller sees the result as neither accepted
    // nor refused.
    if (!exchange(request.toString(), reply))
        return result;
    auto response = Messages::MsgCreator::createAs<Messages::MsgConnectResponse>(reply);
    if (!response)
        return result;
    result.answered = true;
    result.status = response->getStatus();
    result.description = response->getStatusDescription();
    return result;
}

ClientHandshakeResult clientHandshake(MsgStreamSocket& socket, const ClientHello& hello)
{
    return clientHandshake([&socket](const std::string& request, std::string& reply)
                           { return socket.sendAndReceive(request, reply); },
                           hello);
}
} // namespace Quarn::Utils
