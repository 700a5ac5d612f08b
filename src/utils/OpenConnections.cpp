/*
 * Keeps two tables under one mutex: sockets registered by key, which shutdownAll and waitUntilNone
 * act on, and admitted connections keyed by socket, with per-host counts of connections and of
 * bytes held in unfinished messages. admit enforces the per-peer and total limits by shutting down
 * the oldest idle connection, and refuses only when the total is reached and none is idle.
 * receiveWhileIdle marks a connection idle while it waits, bounds that wait and routes the
 * stream's held-byte reports to holdUnfinished. forget keeps the per-host counts matching the
 * admitted entries.
 */
#include "utils/OpenConnections.h"

#include "utils/Logging.h"
#include "utils/PeerLineBudget.h"
#include "utils/Socket.h"
#include "utils/SocketConstants.h"

#include <Poco/Stopwatch.h>
#include <Poco/Thread.h>

namespace Quarn::Utils
{
namespace
{
// Bounds the socket's receive time-out at `bound`; a shorter one of the
// configured socket options stays. False when it could not be read or set.
bool boundReceive(Poco::Net::StreamSocket& socket, const Poco::Timespan& bound, Poco::Timespan& saved)
{
    try
    {
        saved = socket.getReceiveTimeout();
        // A time-out of zero or less is treated as no limit and replaced as well: with a 60 s
        // bound, none or 120 s becomes 60 s while 30 s stays; saved keeps the old value for
        // restoreReceive.
        if (saved.totalMicroseconds() <= 0 || saved > bound)
            socket.setReceiveTimeout(bound);
        return true;
    }
    catch (const Poco::Exception&)
    {
        return false;
    }
}

void restoreReceive(Poco::Net::StreamSocket& socket, const Poco::Timespan& saved)
{
    try
    {
        socket.setReceiveTimeout(saved);
    }
    catch (const Poco::Exception&)
    {
        // A socket that failed meanwhile ends its connection anyway.
    }
}
} // namespace

void OpenConnections::setLimits(const ConnectionLimits& limits)
{
    RankedMutex::ScopedLock lock(mutex);
    connectionLimits = limits;
}

bool OpenConnections::admit(const Poco::Net::StreamSocket& socket)
{
    // -1 stands for no account, the value giveWay and the warnings test with account >= 0; the
    // peer is looked up before the lock is taken.
    long account = -1;
    const std::string host = connectionPeerOf(socket, account);
    RankedMutex::ScopedLock lock(mutex);
    // perHost[host] adds a zero count for a new host. At the per-peer limit the oldest idle
    // connection of this host gives way; when none of them is idle, this check refuses nothing.
    if (perHost[host] >= connectionLimits.maxPerPeer)
    {
        auto oldest = oldestIdle(host);
        if (oldest != admitted.end())
            giveWay(oldest, false);
    }
    // An empty host lets oldestIdle pick from every host; the new connection is refused only when
    // the total is reached and no connection is idle.
    if (admitted.size() >= connectionLimits.maxTotal)
    {
        auto oldest = oldestIdle(std::string());
        if (oldest == admitted.end())
        {
            if (mayLogForPeer(host, Poco::Message::PRIO_WARNING))
                QUARN_LOG_WARNING(SocketConstants::Texts::connectionRefusedFull, peerAddressText(socket),
                                  admitted.size());
            // Drops the zero count the lookup above created, so perHost keeps only hosts with
            // admitted connections.
            if (perHost[host] == 0)
                perHost.erase(host);
            return false;
        }
        giveWay(oldest, true);
    }
    Admitted entry;
    entry.socket = socket;
    entry.host = host;
    entry.account = account;
    admitted[socket] = entry;
    ++perHost[host];
    return true;
}

// Only idle entries count; the strict < keeps the first in map order among equal idle times, and
// end() means none qualified.
OpenConnections::AdmittedMap::iterator OpenConnections::oldestIdle(const std::string& host)
{
    auto oldest = admitted.end();
    for (auto position = admitted.begin(); position != admitted.end(); ++position)
    {
        const Admitted& entry = position->second;
        if (!entry.idle || (!host.empty() && entry.host != host))
            continue;
        if (oldest == admitted.end() || entry.idleSince < oldest->second.idleSince)
            oldest = position;
    }
    return oldest;
}

void OpenConnections::giveWay(AdmittedMap::iterator position, bool forAll)
{
    namespace Texts = SocketConstants::Texts;
    Admitted& entry = position->second;
    // Counts are read before forget, so the log line still includes the connection giving way.
    const size_t total = admitted.size();
    const size_t ofHost = perHost[entry.host];
    if (mayLogForPeer(entry.host, Poco::Message::PRIO_INFORMATION))
    {
        if (entry.account >= 0)
            QUARN_LOG_INFO(forAll ? Texts::connectionGaveWayToAllAccount : Texts::connectionGaveWayToAccount,
                           peerAddressText(entry.socket), entry.account, ofHost, total);
        else
            QUARN_LOG_INFO(forAll ? Texts::connectionGaveWayToAll : Texts::connectionGaveWayToPeer,
                           peerAddressText(entry.socket), ofHost, total);
    }
    try
    {
        // Its handler's receive returns and the handler ends it.
        entry.socket.shutdown();
    }
    catch (...)
    {
    }
    // position is invalid after this call.
    forget(position);
}

void OpenConnections::forget(AdmittedMap::iterator position)
{
    const Admitted& entry = position->second;
    // Zero counts are erased in both per-host maps, so a host appears in them only while it has
    // connections or unfinished bytes.
    if (--perHost[entry.host] == 0)
        perHost.erase(entry.host);
    if (entry.unfinished > 0)
    {
        size_t& ofHost = unfinishedPerHost[entry.host];
        ofHost -= entry.unfinished;
        if (ofHost == 0)
            unfinishedPerHost.erase(entry.host);
    }
    admitted.erase(position);
}

void OpenConnections::release(const Poco::Net::Socket& socket)
{
    RankedMutex::ScopedLock lock(mutex);
    auto found = admitted.find(socket);
    if (found == admitted.end())
        return;
    forget(found);
}

bool OpenConnections::holdUnfinished(const Poco::Net::Socket& socket, size_t bytes)
{
    namespace Texts = SocketConstants::Texts;
    RankedMutex::ScopedLock lock(mutex);
    auto found = admitted.find(socket);
    // A socket that is not admitted is never limited.
    if (found == admitted.end())
        return true;
    Admitted& entry = found->second;
    size_t& ofHost = unfinishedPerHost[entry.host];
    // others is the host's total without this connection's previous share. The test is bytes +
    // others <= bound, written so that it cannot overflow: with bound 1000, others 600 and bytes
    // 500 it fails, the connection's share becomes 0, the host keeps 600 and the warning reports
    // 1100.
    const size_t others = ofHost - entry.unfinished;
    const size_t bound = connectionLimits.maxUnfinishedBytesPerPeer;
    const bool within = bytes <= bound && others <= bound - bytes;
    entry.unfinished = within ? bytes : 0;
    ofHost = others + entry.unfinished;
    if (!within && mayLogForPeer(entry.host, Poco::Message::PRIO_WARNING))
    {
        if (entry.account >= 0)
            QUARN_LOG_WARNING(Texts::unfinishedBeyondBoundAccount, peerAddressText(entry.socket),
                              entry.account, others + bytes, bound);
        else
            QUARN_LOG_WARNING(Texts::unfinishedBeyondBound, peerAddressText(entry.socket), others + bytes,
                              bound);
    }
    if (ofHost == 0)
        unfinishedPerHost.erase(entry.host);
    return within;
}

size_t OpenConnections::unfinishedBytesOf(const std::string& peer) const
{
    RankedMutex::ScopedLock lock(mutex);
    auto found = unfinishedPerHost.find(peer);
    return found == unfinishedPerHost.end() ? 0 : found->second;
}

long OpenConnections::accountOf(const Poco::Net::Socket& socket) const
{
    RankedMutex::ScopedLock lock(mutex);
    auto found = admitted.find(socket);
    return found == admitted.end() ? -1 : found->second.account;
}

std::string OpenConnections::peerOf(const Poco::Net::Socket& socket) const
{
    RankedMutex::ScopedLock lock(mutex);
    auto found = admitted.find(socket);
    return found == admitted.end() ? std::string() : found->second.host;
}

void OpenConnections::setIdle(const Poco::Net::Socket& socket, bool idle)
{
    RankedMutex::ScopedLock lock(mutex);
    auto found = admitted.find(socket);
    if (found == admitted.end())
        return;
    found->second.idle = idle;
    // idleSince changes only when a wait starts, so oldestIdle orders by the start of the current
    // idle spell.
    if (idle)
        found->second.idleSince.update();
}

bool OpenConnections::receiveWhileIdle(MsgStreamSocket& stream, std::string& message, bool timeBounded)
{
    Poco::Net::StreamSocket& socket = *stream.getSocket();
    const Poco::Timespan bound = limits().idleBound;
    Poco::Timespan saved;
    const bool bounded = timeBounded && boundReceive(socket, bound, saved);
    // The idle-close log below needs nine tenths of the bound to have passed since here: with a 60
    // s bound, at least 54 s.
    const Poco::Timestamp started;
    setIdle(socket, true);
    // While this wait lasts, each change in the stream's held bytes is charged to the peer's
    // unfinished total; a refusal ends the receive with false.
    stream.setHeldBytesCheck([this, &socket](size_t bytes) { return holdUnfinished(socket, bytes); });
    bool received = false;
    try
    {
        received = stream.receiveMessage(message);
    }
    catch (...)
    {
        // The check, the idle mark and the time-out are undone before the exception goes on, as on
        // the normal path.
        stream.setHeldBytesCheck(nullptr);
        setIdle(socket, false);
        if (bounded)
            restoreReceive(socket, saved);
        throw;
    }
    stream.setHeldBytesCheck(nullptr);
    setIdle(socket, false);
    if (bounded)
        restoreReceive(socket, saved);
    // The socket's time-out may end the wait a little early by this clock.
    if (!received && bounded && started.isElapsed(bound.totalMicroseconds() * 9 / 10) &&
        mayLogForPeer(peerOf(socket), Poco::Message::PRIO_DEBUG))
        QUARN_LOG_DEBUG(SocketConstants::Texts::connectionIdleClosed, peerAddressText(socket),
                        static_cast<int>(bound.totalSeconds()));
    return received;
}

void OpenConnections::add(const std::string& key, const Poco::Net::StreamSocket& socket)
{
    RankedMutex::ScopedLock lock(mutex);
    // A socket already stored under the same key is replaced; nothing is admitted here.
    sockets[key] = socket;
}

void OpenConnections::remove(const std::string& key)
{
    Poco::Net::StreamSocket socket;
    {
        RankedMutex::ScopedLock lock(mutex);
        auto found = sockets.find(key);
        if (found == sockets.end())
            return;
        socket = found->second;
        sockets.erase(found);
    }
    // release takes the same mutex, so it runs only after the block above has let it go.
    release(socket);
}

size_t OpenConnections::count() const
{
    RankedMutex::ScopedLock lock(mutex);
    return sockets.size();
}

size_t OpenConnections::admittedCount() const
{
    RankedMutex::ScopedLock lock(mutex);
    return admitted.size();
}

size_t OpenConnections::idleCount() const
{
    RankedMutex::ScopedLock lock(mutex);
    size_t idle = 0;
    for (const auto& entry : admitted)
        idle += entry.second.idle ? 1 : 0;
    return idle;
}

std::vector<std::string> OpenConnections::keys() const
{
    RankedMutex::ScopedLock lock(mutex);
    std::vector<std::string> result;
    for (const auto& entry : sockets)
        result.push_back(entry.first);
    return result;
}

void OpenConnections::shutdownAll()
{
    RankedMutex::ScopedLock lock(mutex);
    for (auto& entry : sockets)
    {
        try
        {
            // Sockets are only shut down here; their entries stay until removed by key, which
            // waitUntilNone waits for.
            entry.second.shutdown();
        }
        catch (...)
        {
        }
    }
}

bool OpenConnections::waitUntilNone(int milliseconds) const
{
    Poco::Stopwatch watch;
    watch.start();
    while (count() > 0)
    {
        // elapsed is in microseconds, hence the division by 1000; with milliseconds 0, any
        // remaining socket gives false at once.
        if (watch.elapsed() / 1000 >= milliseconds)
            return false;
        Poco::Thread::sleep(10);
    }
    return true;
}
} // namespace Quarn::Utils
