/*
 * Runs a loopback listener whose accept thread starts one serving thread per connection. Each
 * serving thread walks the remote-build exchange in converse up to the chosen silent step, then
 * drains input until the socket closes. One mutex guards the stopping flag, the open sockets, the
 * thread list and the three counters. After every counter change the condition variable changed is
 * notified, so waitFor wakes early. Destruction sets stopping, shuts down every open socket and
 * the listener to unblock receives and accept, then joins the acceptor before the serving threads.
 */
#include "support/SilentAgent.h"

#include "utils/Messages/MsgBuildJobCacheCheckResponse.h"
#include "utils/Messages/MsgBuildJobSendInputFile.h"
#include "utils/Messages/MsgBuildJobSubmitResponse.h"
#include "utils/Messages/MsgConnectResponse.h"
#include "utils/Messages/MsgCreator.h"
#include "utils/MsgStreamSocket.h"
#include "utils/Socket.h"

#include <sys/socket.h>

namespace Quarn::TestSupport
{
// Port 0 lets the system pick a free port. The listener is already bound and listening when port_
// is read, so the port is known before the accept thread starts.
SilentAgent::SilentAgent(SilentAt step) : silentAt(step), server(Poco::Net::SocketAddress("127.0.0.1", 0))
{
    port_ = server.address().port();
    acceptor = std::thread([this] { acceptLoop(); });
}

// converse calls answer after sending the submit response and reading the next message. Only what
// the peer sends after that answer goes unanswered.
SilentAgent::SilentAgent(ResultAnswer answer)
    : silentAt(SilentAt::Result), resultAnswer(std::move(answer)),
      server(Poco::Net::SocketAddress("127.0.0.1", 0))
{
    port_ = server.address().port();
    acceptor = std::thread([this] { acceptLoop(); });
}

SilentAgent::~SilentAgent()
{
    {
        // stopping is set under the same lock acceptLoop checks it under. So no socket or thread
        // is added after the open sockets were shut down here.
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
        for (Poco::Net::StreamSocket& connection : open)
            ::shutdown(connection.impl()->sockfd(), SHUT_RDWR);
    }
    // Wakes the accepting thread.
    ::shutdown(server.impl()->sockfd(), SHUT_RDWR);
    // The acceptor is joined first because it is the only writer of threads. Iterating threads
    // afterwards therefore cannot race with emplace_back.
    acceptor.join();
    for (std::thread& thread : threads)
        thread.join();
}

Utils::AgentIdentifier SilentAgent::identifier(const std::string& uuid) const
{
    return Utils::AgentIdentifier("silent-host", "127.0.0.1", port_, uuid);
}

void SilentAgent::acceptLoop()
{
    for (;;)
    {
        Poco::Net::StreamSocket connection;
        try
        {
            // Once the destructor shuts the listener down, accept fails or throws, and the loop
            // ends.
            connection = server.acceptConnection();
        }
        catch (...)
        {
            return;
        }
        std::lock_guard<std::mutex> lock(mutex);
        // A connection accepted just before shutdown is neither counted nor served.
        if (stopping)
            return;
        ++acceptedCount;
        open.push_back(connection);
        // The socket is captured by value so the serving thread holds its own handle to it.
        threads.emplace_back([this, connection] { serve(connection); });
        changed.notify_all();
    }
}

void SilentAgent::serve(Poco::Net::StreamSocket connection)
{
    try
    {
        // A peer that leaves before the silent step is counted only as closed. silentCount counts
        // just the connections that reached the step.
        if (!converse(connection))
        {
            count(closedCount);
            return;
        }
        count(silentCount);
        // Silent from here: read (and drop) whatever comes until the peer closes.
        char buffer[4096];
        // receiveBytes returns 0 once the socket is closed or shut down. An exception leaves the
        // try block instead, and both paths reach the closed count below.
        while (connection.receiveBytes(buffer, sizeof(buffer)) > 0)
        {
        }
    }
    catch (...)
    {
    }
    count(closedCount);
}

bool SilentAgent::converse(Poco::Net::StreamSocket& connection)
{
    using namespace Utils::Messages;
    // At Handshake nothing is read, so the first message the peer sends stays unanswered.
    if (silentAt == SilentAt::Handshake)
        return true;
    Utils::MsgStreamSocket stream(&connection);
    std::string text;
    // The first message is taken as the handshake without checking its content.
    if (!stream.receiveMessage(text) || !stream.sendMessage(MsgConnectResponse().toString()))
        return false;
    if (!stream.receiveMessage(text))
        return false;
    if (silentAt == SilentAt::CacheCheck)
        return true;
    if (!stream.sendMessage(MsgBuildJobCacheCheckResponse().toString()) || !stream.receiveMessage(text))
        return false;
    // An input-file message announces a byte count that follows it. Those bytes are skipped so the
    // next receive starts at a message boundary. If the message is not an input file, text already
    // holds the next message.
    auto input = MsgCreator::createAs<MsgBuildJobSendInputFile>(text);
    if (input)
    {
        const Poco::UInt64 size = input->getInputFileSize();
        if (stream.discardBytes(size) != size || !stream.receiveMessage(text))
            return false;
    }
    if (silentAt == SilentAt::Submission)
        return true;
    if (!stream.sendMessage(MsgBuildJobSubmitResponse().toString()) || !stream.receiveMessage(text))
        return false;
    // Without an answer callback, the agent falls silent right after reading the message that
    // follows the submit response.
    if (resultAnswer)
        resultAnswer(stream, text);
    return true;
}

void SilentAgent::count(size_t& counter)
{
    std::lock_guard<std::mutex> lock(mutex);
    ++counter;
    changed.notify_all();
}

size_t SilentAgent::accepted() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return acceptedCount;
}

size_t SilentAgent::closedByPeer() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return closedCount;
}

size_t SilentAgent::silent() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return silentCount;
}

// Each wait lasts at most 50 ms, or less near the end. With a 60000 ms deadline and no counter
// change, the predicate still runs about every 50 ms.
bool SilentAgent::waitFor(const std::function<bool()>& predicate, std::chrono::milliseconds deadline) const
{
    const auto end = std::chrono::steady_clock::now() + deadline;
    for (;;)
    {
        // The predicate runs unlocked because accepted, closedByPeer and silent take the same
        // non-recursive mutex.
        if (predicate())
            return true;
        std::unique_lock<std::mutex> lock(mutex);
        // Only a timeout at or past end returns. A notify or an earlier timeout loops back to
        // check again.
        if (changed.wait_until(
                lock, std::min(end, std::chrono::steady_clock::now() + std::chrono::milliseconds(50))) ==
                std::cv_status::timeout &&
            std::chrono::steady_clock::now() >= end)
        {
            lock.unlock();
            // One last check after the deadline catches a change that came during the final wait.
            return predicate();
        }
    }
}
} // namespace Quarn::TestSupport
