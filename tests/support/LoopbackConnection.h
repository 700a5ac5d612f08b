#pragma once

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>

namespace Quarn::TestSupport
{
// A real TCP connection on 127.0.0.1: `client` connected to a listener on a
// free port, `accepted` the listener's side of it.
struct LoopbackConnection
{
    LoopbackConnection();

    Poco::Net::ServerSocket server;
    Poco::Net::StreamSocket client;
    Poco::Net::StreamSocket accepted;
};
} // namespace Quarn::TestSupport
