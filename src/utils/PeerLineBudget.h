#pragma once

// How many lines the connections of one peer may make a server log: a peer is
// an account of this machine for a local connection, an address otherwise.
// Each peer gets `lines` lines per `period`; its further lines in that period
// are left out and counted, and its next line after it is preceded by the
// count (see mayLogForPeer). So no peer's stream of connections, however fast,
// writes the log faster than the bound and rotates the others' history away.
// Thread-safe; it remembers at most kMaximumPeers peers at once (beyond, the
// peers whose period is over are forgotten, and when none is, all of them).

#include "utils/RankedMutex.h"

#include <Poco/Message.h>
#include <Poco/Mutex.h>
#include <Poco/Net/Socket.h>
#include <Poco/Timespan.h>
#include <Poco/Timestamp.h>

#include <map>
#include <string>

namespace Quarn::Utils
{
class PeerLineBudget
{
public:
    static constexpr size_t kMaximumPeers = 4096;
    // The bound of a server's connections: 600 lines a minute (at most about
    // 90 KiB a minute, so that ten log files of 5 MiB hold some nine hours of
    // a peer that never stops).
    static constexpr size_t kDefaultLines = 600;
    static constexpr long kDefaultPeriodSeconds = 60;

    PeerLineBudget(size_t lines, const Poco::Timespan& period);

    // Whether a line about the peer's connections may be logged at `now`;
    // when it may, `unlogged` is the number of its lines left out since its
    // last logged one.
    bool take(const std::string& peer, const Poco::Timestamp& now, size_t& unlogged);
    // Forgets every peer: each starts a new period with its next line.
    void clear();

    // The budget of the connections every server of this process serves.
    static PeerLineBudget& connections();

private:
    struct Window
    {
        Poco::Timestamp start;
        size_t used = 0;
        size_t left = 0;
    };
    void forgetEnded(const Poco::Timestamp& now);

    const size_t lines;
    const Poco::Timespan period;
    RankedMutex mutex{LockOrder::LineBudget};
    std::map<std::string, Window> peers;
};

// True when a line of the priority about a connection of `peer` is to be
// logged now: the log takes that priority, and the connections' budget has
// room (a line the log would not take costs none). Logs first, when lines of
// the peer were left out, how many.
bool mayLogForPeer(const std::string& peer, Poco::Message::Priority priority);

// The peer of a connection as the budget counts it: "account <uid>" for a
// connection from this machine whose account the system tells (`account` is
// then the uid, else -1), its address otherwise; empty when the socket has no
// peer any more.
std::string connectionPeerOf(const Poco::Net::Socket& socket, long& account);
} // namespace Quarn::Utils
