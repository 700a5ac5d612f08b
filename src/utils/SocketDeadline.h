#pragma once

// Bounds a conversation on a connected socket as a whole: when the time runs
// out before the deadline is released, the socket is shut down, so that a send
// or receive blocked on it (or a peer that answers a byte at a time) ends at
// once. The socket itself is left for its owner to close.

#include <Poco/Net/StreamSocket.h>
#include <Poco/Timespan.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace Quarn::Utils
{
class SocketDeadline
{
public:
    // Starts the clock; the socket held here shares the connection with its owner.
    SocketDeadline(const Poco::Net::StreamSocket& connection, const Poco::Timespan& bound);
    SocketDeadline(const SocketDeadline&) = delete;
    SocketDeadline& operator=(const SocketDeadline&) = delete;
    // Releases the deadline (nothing happens to the socket when it has not expired).
    ~SocketDeadline();

    // True when the time ran out and the socket was shut down.
    bool expired() const;

private:
    Poco::Net::StreamSocket socket;
    mutable std::mutex mutex;
    std::condition_variable released;
    bool done = false;
    bool timedOut = false;
    std::thread watcher;
};
} // namespace Quarn::Utils
