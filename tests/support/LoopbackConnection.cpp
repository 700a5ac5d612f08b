/*
 * Connects a client to its own loopback listener.
 */
#include "support/LoopbackConnection.h"

#include <future>

namespace Quarn::TestSupport
{
LoopbackConnection::LoopbackConnection() : server(Poco::Net::SocketAddress("127.0.0.1", 0))
{
    // Accepts on another thread while this one connects; get() rethrows any accept failure.
    auto accepting = std::async(std::launch::async, [this] { return server.acceptConnection(); });
    client.connect(server.address());
    accepted = accepting.get();
}
} // namespace Quarn::TestSupport
