#pragma once

// Which refused handshakes a server logs: the first refusal of each kind from a
// peer host, then one at doubling intervals (ConnectAttemptLog: 1 s up to
// 256 s) while that host keeps being refused the same way, so that a peer with
// another cluster secret, which retries for ever, does not fill the log. Each
// logged line after the first tells how many refusals went unlogged since.
// Thread-safe; it remembers at most kMaximumPeers hosts and kinds (beyond,
// it starts afresh).

#include "utils/ConnectAttemptLog.h"

#include <Poco/Mutex.h>
#include <Poco/Timestamp.h>
#include <Poco/Types.h>

#include <map>
#include <string>
#include <tuple>

namespace Quarn::Utils
{
class HandshakeRefusalLog
{
public:
    static constexpr size_t kMaximumPeers = 1024;

    // Whether the refusal with `status` by the server at `serverAddress` of a
    // connection from `peerAddress` ("host:port"; the port is not part of the
    // peer) is logged now; when it is, `unlogged` is the number of such
    // refusals not logged since the last line.
    bool shouldLog(const std::string& serverAddress, const std::string& peerAddress, Poco::UInt32 status,
                   const Poco::Timestamp& now, unsigned& unlogged);

private:
    struct Peer
    {
        explicit Peer(const Poco::Timestamp& now) : attempts(now) { attempts.logNextAttempt(now); }
        ConnectAttemptLog attempts;
        unsigned unlogged = 0;
    };

    Poco::FastMutex mutex;
    std::map<std::tuple<std::string, std::string, Poco::UInt32>, Peer> peers;
};
} // namespace Quarn::Utils
