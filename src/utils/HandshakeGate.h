#pragma once

// The front door of a service's TCP server: accepts the connections of the
// listening socket and holds each one, on this one thread, until the first
// message frame its peer sends (the Connect) has arrived whole. Only then is the
// connection handed on to the server's connection threads. So peers that connect
// and say nothing, or say it slowly, never take a connection thread.
//
// The room is shared by peers: a peer is the account at the other end of a
// connection from this machine (Platform::accountAtFarEnd), the address of
// any other, as for OpenConnections. A held connection is closed when its
// frame has not arrived within the bound, when its frame announces more than
// `maxFrameLength` payload bytes (before any payload is read), when it sends
// something that is not a frame, or when room is needed for a new one: then
// the oldest connection of the peer that holds the most gives way, so that
// one peer's connections never push out those of a peer that holds fewer.
// Nothing is read from a connection that is handed on: its frame is still
// waiting in the socket. Its lines about a connection are its peer's
// (PeerLineBudget). What the loop does per event does not grow with the
// number held: the peer is looked up once, at the accept, and the oldest
// connections are found in the order they came.

#include <Poco/Net/PollSet.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Timespan.h>
#include <Poco/Timestamp.h>

#include <atomic>
#include <functional>
#include <list>
#include <map>
#include <set>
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
    using Arrivals = std::list<Poco::Net::Socket>;
    struct Held
    {
        Poco::Net::StreamSocket socket;
        Poco::Timestamp since;
        // The bytes the socket must hold before the next look: the header, then the frame.
        int awaited = 0;
        // Its peer ("account <uid>" or the address) and its place in the
        // arrivals of all peers and of its own.
        std::string peer;
        Arrivals::iterator inAll;
        Arrivals::iterator inPeer;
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
    void hold(const Poco::Net::StreamSocket& socket);
    void closeExpired();
    // Makes room for one more: the oldest connection of the peer that holds the most gives way.
    void closeOldestOfFullest();
    void release(const Poco::Net::Socket& socket, bool handOver);

    Poco::Net::ServerSocket listening;
    HandshakeGateLimits limits;
    Handover handover;
    Poco::Net::PollSet pollSet;
    std::map<Poco::Net::Socket, Held> connections;
    // The held connections in the order they came: of all peers, and of each peer.
    Arrivals arrivals;
    std::map<std::string, Arrivals> arrivalsOfPeer;
    // The peers by how many they hold, the fullest last.
    std::set<std::pair<size_t, std::string>> peersBySize;
    std::atomic<size_t> held{0};
    std::atomic<bool> stopping{false};
    std::thread thread;
};
} // namespace Quarn::Utils
