#pragma once

// The front door of a service's TCP server: accepts the connections of the
// listening socket and holds each one, on this one thread, until the first
// message frame its peer sends (the Connect) has arrived whole. Only then is the
// connection handed on to the server's connection threads. So peers that connect
// and say nothing, or say it slowly, never take a connection thread.
//
// A held connection is closed when its frame has not arrived within the bound,
// when its frame announces more than `maxFrameLength` payload bytes (before any
// payload is read), when it sends something that is not a frame, or when it is
// the oldest held connection and room is needed for a new one. Nothing is read
// from a connection that is handed on: its frame is still waiting in the socket.
// Its lines about a connection are its peer's (PeerLineBudget): a connection
// that never completes its handshake counts under its account when it comes
// from this machine.

#include <Poco/Net/PollSet.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Timespan.h>
#include <Poco/Timestamp.h>

#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <thread>

namespace Quarn::Utils
{
struct HandshakeGateLimits
{
    // How long a connection may take to send its first frame whole.
    Poco::Timespan bound;
    // The largest payload the first frame may announce.
    int maxFrameLength = 0;
    // The most connections held at once.
    size_t maxHeld = 0;
};

class HandshakeGate
{
public:
    // Called on the gate's thread with every connection whose first frame has arrived.
    using Handover = std::function<void(const Poco::Net::StreamSocket&)>;

    HandshakeGate(const Poco::Net::ServerSocket& listening, const HandshakeGateLimits& limits,
                  Handover handover);
    // Stops (see stop).
    ~HandshakeGate();
    HandshakeGate(const HandshakeGate&) = delete;
    HandshakeGate& operator=(const HandshakeGate&) = delete;

    void start();
    // Stops accepting, closes the held connections and joins the thread. Safe
    // to call again and before start.
    void stop();
    // The number of connections held (for tests; taken on the gate's thread's data).
    size_t heldCount() const { return held.load(); }

private:
    struct Held
    {
        Poco::Net::StreamSocket socket;
        Poco::Timestamp since;
        // The bytes the socket must hold before the next look: the header, then the frame.
        int awaited = 0;
    };
    enum class Look
    {
        Wait,    // more bytes are needed
        Ready,   // the first frame is there
        Refused, // closed for good
    };

    void run();
    void accept();
    void look(const Poco::Net::Socket& socket);
    Look lookAt(Poco::Net::StreamSocket& socket, Held& entry);
    void awaitBytes(Poco::Net::StreamSocket& socket, Held& entry, int count);
    void closeExpired();
    void closeOldest();
    void release(const Poco::Net::Socket& socket, bool handOver);

    Poco::Net::ServerSocket listening;
    HandshakeGateLimits limits;
    Handover handover;
    Poco::Net::PollSet pollSet;
    std::map<Poco::Net::Socket, Held> connections;
    std::atomic<size_t> held{0};
    std::atomic<bool> stopping{false};
    std::thread thread;
};
} // namespace Quarn::Utils
