/*
 * Decides under one mutex whether a refused handshake is logged, keeping for each server, peer
 * host and status a ConnectAttemptLog and a count of the refusals skipped since the last line.
 */
#include "utils/HandshakeRefusalLog.h"

namespace Quarn::Utils
{
namespace
{
std::string hostOf(const std::string& peerAddress)
{
    const std::string::size_type colon = peerAddress.rfind(':');
    return colon == std::string::npos ? peerAddress : peerAddress.substr(0, colon);
}
} // namespace

bool HandshakeRefusalLog::shouldLog(const std::string& serverAddress, const std::string& peerAddress,
                                    Poco::UInt32 status, const Poco::Timestamp& now, unsigned& unlogged)
{
    Poco::FastMutex::ScopedLock lock(mutex);
    const auto key = std::make_tuple(serverAddress, hostOf(peerAddress), status);
    auto found = peers.find(key);
    if (found == peers.end())
    {
        if (peers.size() >= kMaximumPeers)
            peers.clear();
        found = peers.emplace(key, Peer(now)).first;
    }
    Peer& peer = found->second;
    if (!peer.attempts.shouldLog(now))
    {
        ++peer.unlogged;
        return false;
    }
    // The skipped count goes out with this line and starts again from zero.
    unlogged = peer.unlogged;
    peer.unlogged = 0;
    peer.attempts.loggedFailure(now);
    return true;
}
} // namespace Quarn::Utils
