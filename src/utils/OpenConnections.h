#pragma once

// The sockets of a server's open connections, so that its shutdown can end the
// ones that wait for a peer that says nothing, and so that silent connections
// cannot take every connection thread: each connection handed on by the
// server's gate is admitted here, counted per peer, and marked idle while it
// waits for its peer's next message. A peer is the account at the other end
// of a connection from this machine (so that one local account's connections
// never make another's give way), and the address of any other. What the
// connections of a peer hold of messages not yet whole is bounded together:
// a connection whose unfinished message would pass its peer's bound is closed.

#include "utils/MsgStreamSocket.h"
#include "utils/RankedMutex.h"

#include <Poco/Mutex.h>
#include <Poco/Net/Socket.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Timespan.h>
#include <Poco/Timestamp.h>

#include <map>
#include <string>
#include <vector>

namespace Quarn::Utils
{
// How many connections a server keeps, and how long one may wait idle.
struct ConnectionLimits
{
    // The connections of one peer; beyond it its oldest idle one gives way.
    size_t maxPerPeer = 128;
    // The connections of all peers; beyond it the oldest idle one gives way, and
    // a new connection is refused when none is idle.
    size_t maxTotal = 1024;
    // A connection that waits longer for its peer's next message is closed.
    Poco::Timespan idleBound = Poco::Timespan(120, 0);
    // The bytes of messages not yet whole that the connections of one peer
    // hold together (a hook's message takes a few MiB at most).
    size_t maxUnfinishedBytesPerPeer = 64 * 1024 * 1024;
};

class OpenConnections
{
public:
    void setLimits(const ConnectionLimits& limits);
    const ConnectionLimits& limits() const { return connectionLimits; }

    // Takes in a connection handed on by the gate, before a thread serves it,
    // making room by the limits (logged). False when it is refused: there is no
    // room and no idle connection gives way; the caller closes it.
    bool admit(const Poco::Net::StreamSocket& socket);
    // Forgets an admitted connection that never reached its handler.
    void release(const Poco::Net::Socket& socket);
    // The account at the other end of an admitted connection from this
    // machine; -1 for another machine's, one not admitted, or when the
    // system did not tell.
    long accountOf(const Poco::Net::Socket& socket) const;
    // The admitted connection's peer as the log names it: "account <uid>" or
    // its address; empty for one not admitted.
    std::string peerOf(const Poco::Net::Socket& socket) const;

    // A handler registers its connection under a key of its own while it runs;
    // removing the key also forgets its admission.
    void add(const std::string& key, const Poco::Net::StreamSocket& socket);
    void remove(const std::string& key);
    size_t count() const;
    // The connections admitted and not yet ended, and those of them idle.
    size_t admittedCount() const;
    size_t idleCount() const;
    // The keys of the open connections.
    std::vector<std::string> keys() const;
    // Shuts every open socket down; their handlers' receives return at once.
    void shutdownAll();
    // Polls until no connection is open or the time is up; true when none is.
    bool waitUntilNone(int milliseconds) const;

    // Records that the admitted connection holds `bytes` of a message not yet
    // whole. False (logged) when its peer's connections would then hold more
    // than the bound together: the bytes are not counted and the caller drops
    // them and ends the connection. A connection not admitted is not bounded.
    bool holdUnfinished(const Poco::Net::Socket& socket, size_t bytes);
    // The bytes of unfinished messages the connections of a peer hold ("account <uid>" or the address).
    size_t unfinishedBytesOf(const std::string& peer) const;

    // Receives the connection's next message while it counts as idle: it may
    // give way to a newer connection and, when timeBounded, when its peer says
    // nothing for the idle bound the receive ends (false, as for a closed
    // peer). The socket's own receive time-out is restored afterwards. What
    // the message holds before it is whole counts in its peer's bound
    // (holdUnfinished); beyond it the receive ends (false).
    bool receiveWhileIdle(MsgStreamSocket& stream, std::string& message, bool timeBounded = true);

private:
    struct Admitted
    {
        Poco::Net::StreamSocket socket;
        // The peer's key: "account <uid>" or the address.
        std::string host;
        long account = -1;
        bool idle = false;
        Poco::Timestamp idleSince;
        // The bytes of its message not yet whole.
        size_t unfinished = 0;
    };
    using AdmittedMap = std::map<Poco::Net::Socket, Admitted>;

    void setIdle(const Poco::Net::Socket& socket, bool idle);
    // The oldest idle connection of the peer `host` (of any when empty); end() when none.
    AdmittedMap::iterator oldestIdle(const std::string& host);
    // Closes the connection; forAll: for the bound of all peers, else of its own.
    void giveWay(AdmittedMap::iterator position, bool forAll);
    // Forgets an admitted connection and what it counted for its peer.
    void forget(AdmittedMap::iterator position);

    mutable RankedMutex mutex{LockOrder::OpenConnections};
    std::map<std::string, Poco::Net::StreamSocket> sockets;
    AdmittedMap admitted;
    std::map<std::string, size_t> perHost;
    std::map<std::string, size_t> unfinishedPerHost;
    ConnectionLimits connectionLimits;
};
} // namespace Quarn::Utils
