/*
 * Counts log lines per peer in fixed windows under one mutex: take opens or restarts a peer's
 * window and counts the lines it refuses, so that the next line it grants reports them.
 * mayLogForPeer applies the process-wide budget after the logger's own priority check, and
 * connectionPeerOf gives the key that peers are counted under.
 */
#include "utils/PeerLineBudget.h"

#include "platform/ConnectionAccount.h"
#include "platform/LocalAddress.h"
#include "utils/Logging.h"
#include "utils/SocketConstants.h"

namespace Quarn::Utils
{
PeerLineBudget::PeerLineBudget(size_t linesValue, const Poco::Timespan& periodValue)
    : lines(linesValue), period(periodValue)
{
}

bool PeerLineBudget::take(const std::string& peer, const Poco::Timestamp& now, size_t& unlogged)
{
    RankedMutex::ScopedLock lock(mutex);
    auto found = peers.find(peer);
    if (found == peers.end())
    {
        // At the cap, peers whose period is over are pruned before a new peer is added.
        if (peers.size() >= kMaximumPeers)
            forgetEnded(now);
        found = peers.emplace(peer, Window{now, 0, 0}).first;
    }
    Window& window = found->second;
    // A window restarts on the first call a full period after it began; left survives the restart,
    // so refusals from the old window are still reported.
    if (now - window.start >= period.totalMicroseconds())
    {
        window.start = now;
        window.used = 0;
    }
    if (window.used >= lines)
    {
        ++window.left;
        return false;
    }
    ++window.used;
    unlogged = window.left;
    window.left = 0;
    return true;
}

void PeerLineBudget::clear()
{
    RankedMutex::ScopedLock lock(mutex);
    peers.clear();
}

void PeerLineBudget::forgetEnded(const Poco::Timestamp& now)
{
    for (auto position = peers.begin(); position != peers.end();)
    {
        if (now - position->second.start >= period.totalMicroseconds())
            position = peers.erase(position);
        else
            ++position;
    }
    // If none of them had expired, all are dropped, and each peer then starts afresh.
    if (peers.size() >= kMaximumPeers)
        peers.clear();
}

PeerLineBudget& PeerLineBudget::connections()
{
    static PeerLineBudget budget(kDefaultLines, Poco::Timespan(kDefaultPeriodSeconds, 0));
    return budget;
}

bool mayLogForPeer(const std::string& peer, Poco::Message::Priority priority)
{
    // A line the logger would drop costs no budget.
    if (!Poco::Logger::root().is(priority))
        return false;
    size_t unlogged = 0;
    if (!PeerLineBudget::connections().take(peer, Poco::Timestamp(), unlogged))
        return false;
    if (unlogged > 0)
        QUARN_LOG_WARNING(SocketConstants::Texts::peerLinesLeftOut, unlogged, peer);
    return true;
}

std::string connectionPeerOf(const Poco::Net::Socket& socket, long& account)
{
    account = -1;
    std::string host;
    try
    {
        host = socket.peerAddress().host().toString();
    }
    catch (const Poco::Exception&)
    {
        return std::string();
    }
    // A failed account lookup leaves -1, so the address becomes the key.
    if (Platform::isLocalAddress(host))
        account = Platform::accountAtFarEnd(socket.impl()->sockfd());
    return account >= 0 ? "account " + std::to_string(account) : host;
}
} // namespace Quarn::Utils
