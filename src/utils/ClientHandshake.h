#pragma once

// The client side of the handshake: sends "Connect" with the cluster secret,
// the component name, the version and the info, and reads the
// "ConnectResponse". The caller sends and receives (its socket, its lock, its
// time bound) and logs a refusal in its own words.

#include "utils/MsgStreamSocket.h"
#include "utils/Version.h"

#include <Poco/Types.h>

#include <functional>
#include <string>

namespace Quarn::Utils
{
// What the server answered.
struct ClientHandshakeResult
{
    // False when no answer came or the answer was not a ConnectResponse.
    bool answered = false;
    // The response's status (0 accepted) and its description.
    Poco::UInt32 status = 0;
    std::string description;

    bool accepted() const { return answered && status == 0; }
    bool refused() const { return answered && status != 0; }
};

// What the client wants to be known as.
struct ClientHello
{
    std::string clusterSecretKey;
    std::string componentName;
    Version version;
    std::string info;
};

// Sends `request` and waits for one message into `reply`; false when none came.
using MessageExchange = std::function<bool(const std::string& request, std::string& reply)>;

// One handshake through `exchange`; logs nothing.
ClientHandshakeResult clientHandshake(const MessageExchange& exchange, const ClientHello& hello);
// One handshake on `socket` (its sendAndReceive; its exceptions pass); logs nothing.
ClientHandshakeResult clientHandshake(MsgStreamSocket& socket, const ClientHello& hello);
} // namespace Quarn::Utils
