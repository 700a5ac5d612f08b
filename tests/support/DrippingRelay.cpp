/*
 * Relays each accepted connection to the target port through two pump threads, one per direction,
 * which share a Pair holding both sockets and a triggered flag. pumpToTarget watches the client's
 * bytes for the trigger and sets the flag. Once it is set, pumpToClient sends the target's bytes
 * one at a time, waiting in pause before each. The mutex guards stopping, pairs and threads. The
 * destructor sets stopping, shuts every socket and wakes the pauses, then shuts the listening
 * socket so that acceptLoop returns before the threads are joined.
 */
#include "support/DrippingRelay.h"

#include <Poco/Net/NetException.h>

#include <sys/socket.h>

namespace Quarn::TestSupport
{
namespace
{
// Shutting down a socket whose peer is already gone may throw, and teardown ignores that.
void shutdownQuietly(Poco::Net::StreamSocket& socket)
{
    try
    {
        socket.shutdown();
    }
    catch (const Poco::Exception&)
    {
    }
}
} // namespace

DrippingRelay::DrippingRelay(unsigned target, const std::string& triggerText, std::chrono::milliseconds pace)
    : targetPort(target), trigger(triggerText), interval(pace),
      server(Poco::Net::SocketAddress("127.0.0.1", 0))
{
    // Port 0 lets the system choose, so the actual port is read back for port().
    port_ = server.address().port();
    acceptor = std::thread([this] { acceptLoop(); });
}

DrippingRelay::~DrippingRelay()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
        for (const std::shared_ptr<Pair>& pair : pairs)
        {
            shutdownQuietly(pair->client);
            shutdownQuietly(pair->target);
        }
    }
    stopped.notify_all();
    ::shutdown(server.impl()->sockfd(), SHUT_RDWR);
    // The listening socket has just been shut, so the blocked accept fails and acceptLoop returns.
    // After that no thread is added, and `threads` can be joined without the lock.
    acceptor.join();
    for (std::thread& thread : threads)
        thread.join();
}

void DrippingRelay::acceptLoop()
{
    for (;;)
    {
        Poco::Net::StreamSocket accepted;
        try
        {
            accepted = server.acceptConnection();
        }
        catch (const Poco::Exception&)
        {
            return; // the relay stops
        }
        auto pair = std::make_shared<Pair>();
        pair->client = accepted;
        try
        {
            pair->target.connect(
                Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(targetPort)));
        }
        catch (const Poco::Exception&)
        {
            // A target that refuses the connection drops only this client, and the loop keeps
            // accepting.
            accepted.close();
            continue;
        }
        std::lock_guard<std::mutex> lock(mutex);
        // Checked under the lock, so no pump thread starts once the destructor has begun.
        if (stopping)
            return;
        pairs.push_back(pair);
        threads.emplace_back([this, pair] { pumpToTarget(pair); });
        threads.emplace_back([this, pair] { pumpToClient(pair); });
    }
}

void DrippingRelay::pumpToTarget(const std::shared_ptr<Pair>& pair)
{
    std::string seen;
    char buffer[65536];
    try
    {
        for (;;)
        {
            const int count = pair->client.receiveBytes(buffer, sizeof(buffer));
            if (count <= 0)
                break;
            if (!pair->triggered)
            {
                // Kept short: only a trigger split across two reads needs the tail.
                seen.append(buffer, static_cast<size_t>(count));
                // exchange makes the count rise once per connection, even if the trigger appears
                // again.
                if (seen.find(trigger) != std::string::npos && !pair->triggered.exchange(true))
                    ++drippingCount;
                // For example, with a 5-byte trigger only the last 5 bytes seen are kept after
                // each read.
                if (seen.size() > trigger.size())
                    seen.erase(0, seen.size() - trigger.size());
            }
            pair->target.sendBytes(buffer, count);
        }
    }
    catch (const Poco::Exception&)
    {
    }
    shutdownQuietly(pair->target);
}

void DrippingRelay::pumpToClient(const std::shared_ptr<Pair>& pair)
{
    char buffer[65536];
    try
    {
        for (;;)
        {
            const int count = pair->target.receiveBytes(buffer, sizeof(buffer));
            if (count <= 0)
                break;
            if (!pair->triggered)
            {
                pair->client.sendBytes(buffer, count);
                continue;
            }
            for (int index = 0; index < count; ++index)
            {
                // Each byte waits one interval. A stop during the wait ends the pump at once.
                if (!pause())
                    return;
                pair->client.sendBytes(buffer + index, 1);
            }
        }
    }
    catch (const Poco::Exception&)
    {
    }
    shutdownQuietly(pair->client);
}

bool DrippingRelay::pause()
{
    std::unique_lock<std::mutex> lock(mutex);
    // The predicate form returns true once stopping is set, so pause gives false then, and true
    // after a full interval.
    return !stopped.wait_for(lock, interval, [this] { return stopping; });
}
} // namespace Quarn::TestSupport
