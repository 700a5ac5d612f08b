#include "utils/HandshakeGate.h"

#include "utils/Logging.h"
#include "utils/PeerLineBudget.h"
#include "utils/ProgramTexts.h"
#include "utils/Socket.h"
#include "utils/SocketConstants.h"

#include <Poco/Thread.h>

#include <cerrno>
#include <sys/socket.h>
#include <vector>

namespace Quarn::Utils
{
namespace Frame = SocketConstants;
using Poco::Message;

namespace
{
// How long one wait of the gate's loop lasts at most, so that a stop and the
// bound are seen in time.
constexpr long kLoopWaitMicroseconds = 100000;
// A failed accept that has no held connection to close waits this long.
constexpr long kAcceptRetryMilliseconds = 50;
// The most connections taken from the listen queue at one wake-up.
constexpr int kAcceptBatch = 64;

// The peer's bytes waiting in the socket, without taking them; -1 when none
// are there yet.
int peek(Poco::Net::StreamSocket& socket, std::vector<char>& bytes, int count)
{
    bytes.resize(static_cast<size_t>(count));
    return socket.receiveBytes(bytes.data(), count, MSG_PEEK);
}

bool isDigits(const std::vector<char>& bytes, int from, int to)
{
    for (int i = from; i < to; ++i)
        if (bytes[static_cast<size_t>(i)] < '0' || bytes[static_cast<size_t>(i)] > '9')
            return false;
    return true;
}

int payloadLength(const std::vector<char>& bytes)
{
    int length = 0;
    for (int i = 1; i < Frame::frameHeaderLength; ++i)
        length = length * 10 + (bytes[static_cast<size_t>(i)] - '0');
    return length;
}
} // namespace

HandshakeGate::HandshakeGate(const Poco::Net::ServerSocket& listeningSocket,
                             const HandshakeGateLimits& gateLimits, Handover handoverValue)
    : listening(listeningSocket), limits(gateLimits), handover(std::move(handoverValue))
{
}

HandshakeGate::~HandshakeGate()
{
    stop();
}

void HandshakeGate::start()
{
    stopping = false;
    pollSet.add(listening, Poco::Net::PollSet::POLL_READ);
    thread = std::thread([this] { run(); });
}

void HandshakeGate::stop()
{
    stopping = true;
    if (thread.joinable())
        thread.join();
}

void HandshakeGate::run()
{
    while (!stopping.load())
    {
        try
        {
            const Poco::Net::PollSet::SocketModeMap ready =
                pollSet.poll(Poco::Timespan(kLoopWaitMicroseconds));
            for (const auto& [socket, mode] : ready)
            {
                if (socket == listening)
                    accept();
                else
                    look(socket);
            }
            closeExpired();
        }
        catch (...)
        {
            // One connection's failure must not end the gate.
        }
    }
    while (!connections.empty())
        release(connections.begin()->first, false);
    pollSet.clear();
}

void HandshakeGate::accept()
{
    // The connections waiting in the listen queue are taken together, so that
    // a peer that connects without pause does not keep the queue full.
    for (int taken = 0; taken < kAcceptBatch; ++taken)
    {
        if (taken > 0 && !listening.poll(Poco::Timespan(0), Poco::Net::Socket::SELECT_READ))
            return;
        try
        {
            Poco::Net::StreamSocket socket = listening.acceptConnection();
            hold(socket);
        }
        catch (const Poco::Exception& e)
        {
            QUARN_LOG_ERROR(ProgramTexts::kAcceptFailed, e.displayText());
            // Out of descriptors: the connections that have not spoken give way.
            if ((e.code() == EMFILE || e.code() == ENFILE) && !connections.empty())
                closeOldestOfFullest();
            else
                Poco::Thread::sleep(kAcceptRetryMilliseconds);
            return;
        }
    }
}

void HandshakeGate::hold(const Poco::Net::StreamSocket& accepted)
{
    Poco::Net::StreamSocket socket = accepted;
    socket.setBlocking(false);
    socket.setNoDelay(true);
    Held entry;
    entry.socket = socket;
    long account = -1;
    entry.peer = connectionPeerOf(socket, account);
    awaitBytes(socket, entry, Frame::frameHeaderLength);
    if (connections.size() >= limits.maxHeld)
        closeOldestOfFullest();
    Arrivals& ofPeer = arrivalsOfPeer[entry.peer];
    if (!ofPeer.empty())
        peersBySize.erase({ofPeer.size(), entry.peer});
    entry.inAll = arrivals.insert(arrivals.end(), socket);
    entry.inPeer = ofPeer.insert(ofPeer.end(), socket);
    peersBySize.insert({ofPeer.size(), entry.peer});
    connections.emplace(socket, entry);
    held = connections.size();
    pollSet.add(socket, Poco::Net::PollSet::POLL_READ);
}

void HandshakeGate::look(const Poco::Net::Socket& socket)
{
    auto found = connections.find(socket);
    if (found == connections.end())
        return;
    Look result = Look::Refused;
    try
    {
        result = lookAt(found->second.socket, found->second);
    }
    catch (...)
    {
        // A reset or failed connection.
    }
    if (result != Look::Wait)
        release(socket, result == Look::Ready);
}

HandshakeGate::Look HandshakeGate::lookAt(Poco::Net::StreamSocket& socket, Held& entry)
{
    // The socket is watched until it holds `awaited` bytes or the peer closes
    // or fails: fewer bytes than awaited now means the peer has gone.
    std::vector<char> bytes;
    const int waiting = peek(socket, bytes, entry.awaited);
    if (waiting < 0)
        return Look::Wait;
    if (waiting < entry.awaited)
        return Look::Refused;
    if (bytes[0] != Frame::frameStart || !isDigits(bytes, 1, Frame::frameHeaderLength))
    {
        if (mayLogForPeer(entry.peer, Message::PRIO_DEBUG))
            QUARN_LOG_DEBUG(ProgramTexts::kBeforeHandshakeNotAFrame, peerAddressText(socket));
        return Look::Refused;
    }
    const int length = payloadLength(bytes);
    if (length > limits.maxFrameLength)
    {
        if (mayLogForPeer(entry.peer, Message::PRIO_DEBUG))
            QUARN_LOG_DEBUG(ProgramTexts::kBeforeHandshakeTooLarge, peerAddressText(socket), length,
                            limits.maxFrameLength);
        return Look::Refused;
    }
    const int frame = length + Frame::frameOverhead;
    if (waiting >= frame || peek(socket, bytes, frame) >= frame)
        return Look::Ready;
    awaitBytes(socket, entry, frame);
    return Look::Wait;
}

void HandshakeGate::awaitBytes(Poco::Net::StreamSocket& socket, Held& entry, int count)
{
    // The socket is reported readable only once it holds that many bytes (or
    // the peer closed), so a peer that trickles costs no wake-ups.
    socket.setOption(SOL_SOCKET, SO_RCVLOWAT, count);
    entry.awaited = count;
}

void HandshakeGate::closeExpired()
{
    // The oldest come first: only the expired ones are looked at.
    while (!arrivals.empty())
    {
        auto found = connections.find(arrivals.front());
        if (found == connections.end() || !found->second.since.isElapsed(limits.bound.totalMicroseconds()))
            return;
        if (mayLogForPeer(found->second.peer, Message::PRIO_DEBUG))
            QUARN_LOG_DEBUG(ProgramTexts::kBeforeHandshakeTimedOut, peerAddressText(found->first),
                            static_cast<int>(limits.bound.totalMilliseconds()));
        release(found->first, false);
    }
}

void HandshakeGate::closeOldestOfFullest()
{
    if (peersBySize.empty())
        return;
    const auto ofPeer = arrivalsOfPeer.find(peersBySize.rbegin()->second);
    if (ofPeer == arrivalsOfPeer.end() || ofPeer->second.empty())
        return;
    const Poco::Net::Socket oldest = ofPeer->second.front();
    if (mayLogForPeer(ofPeer->first, Message::PRIO_DEBUG))
        QUARN_LOG_DEBUG(ProgramTexts::kBeforeHandshakeGaveWay, peerAddressText(oldest), connections.size());
    release(oldest, false);
}

void HandshakeGate::release(const Poco::Net::Socket& key, bool handOver)
{
    auto found = connections.find(key);
    if (found == connections.end())
        return;
    Poco::Net::StreamSocket socket = found->second.socket;
    const std::string peer = found->second.peer;
    Arrivals& ofPeer = arrivalsOfPeer[peer];
    peersBySize.erase({ofPeer.size(), peer});
    ofPeer.erase(found->second.inPeer);
    if (ofPeer.empty())
        arrivalsOfPeer.erase(peer);
    else
        peersBySize.insert({ofPeer.size(), peer});
    arrivals.erase(found->second.inAll);
    connections.erase(found);
    held = connections.size();
    try
    {
        pollSet.remove(socket);
    }
    catch (...)
    {
    }
    if (!handOver)
    {
        closeSocket(socket);
        return;
    }
    try
    {
        socket.setOption(SOL_SOCKET, SO_RCVLOWAT, 1);
        socket.setBlocking(true);
    }
    catch (...)
    {
        closeSocket(socket);
        return;
    }
    handover(socket);
}
} // namespace Quarn::Utils
