/*
 * Plays the agent end of the hook protocol on a loopback port that the system chooses. One
 * acceptor thread polls the listening socket and starts a serving thread for each accepted
 * connection. Each serving thread answers Connect itself, and records every other message's name
 * and text along with the connection that brought it, then passes the message to the optional
 * answer function. One mutex guards the record, the connection lists and the name-to-connection
 * map, which received, texts and sendTogetherOn read. The destructor stops and joins the acceptor,
 * shuts the connections down, and only then joins the serving threads.
 */
#include "support/ScriptedHookPeer.h"

#include "support/TextAndWaits.h"
#include "utils/Messages/MsgConnectResponse.h"
#include "utils/Messages/MsgCreator.h"
#include "utils/Messages/MsgNames.h"
#include "utils/MsgStreamSocket.h"

#include <algorithm>

namespace Quarn::TestSupport
{
// Binding port 0 lets the system pick a free port, which port() reads back from the server socket.
ScriptedHookPeer::ScriptedHookPeer(Answer answerValue)
    : answer(std::move(answerValue)), server(Poco::Net::SocketAddress("127.0.0.1", 0))
{
    // The acceptor starts last in the constructor, once answer and server, which it uses, are set.
    acceptor = std::thread([this] { acceptConnections(); });
}

ScriptedHookPeer::~ScriptedHookPeer()
{
    // The acceptor is joined first so no thread is added to servers during the joins below.
    // Shutting the connections down is what ends the serving threads' blocking reads.
    stopping = true;
    acceptor.join();
    closeConnections();
    for (std::thread& each : servers)
        each.join();
}

std::vector<std::string> ScriptedHookPeer::received() const
{
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::string> names;
    for (const auto& message : messages)
        names.push_back(message.first);
    return names;
}

std::vector<std::string> ScriptedHookPeer::texts(const std::string& name) const
{
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::string> found;
    for (const auto& message : messages)
        if (message.first == name)
            found.push_back(message.second);
    return found;
}

size_t ScriptedHookPeer::count(const std::string& name) const
{
    // Works on the copy returned by received(), which takes and releases the mutex itself, so the
    // lock is never held twice.
    const std::vector<std::string> all = received();
    return static_cast<size_t>(std::count(all.begin(), all.end(), name));
}

bool ScriptedHookPeer::waitForCount(const std::string& name, size_t wanted, long seconds) const
{
    return waitFor([&] { return count(name) >= wanted; }, seconds);
}

void ScriptedHookPeer::closeConnections()
{
    std::lock_guard<std::mutex> lock(mutex);
    for (Poco::Net::StreamSocket& connection : connections)
    {
        // An exception on one connection is swallowed so the remaining connections are still shut
        // down.
        try
        {
            connection.shutdown();
        }
        catch (const Poco::Exception&)
        {
        }
    }
}

void ScriptedHookPeer::acceptConnections()
{
    while (!stopping)
    {
        // Waits at most 50 ms for a pending connection, so stopping is checked about twenty times
        // a second instead of blocking in accept.
        if (!server.poll(Poco::Timespan(0, 50000), Poco::Net::Socket::SELECT_READ))
            continue;
        Poco::Net::StreamSocket connection = server.acceptConnection();
        // Both lists grow under the lock, so closeConnections never walks connections while it
        // changes.
        std::lock_guard<std::mutex> lock(mutex);
        connections.push_back(connection);
        // The lambda holds its own StreamSocket copy. Poco socket copies share one underlying
        // socket, so this copy, the one in connections and the one in lastConnectionOf are a
        // single connection.
        servers.emplace_back([this, connection] { serve(connection); });
    }
}

bool ScriptedHookPeer::sendOn(const std::string& name, const std::string& message)
{
    return sendTogetherOn(name, {message});
}

bool ScriptedHookPeer::sendTogetherOn(const std::string& name, const std::vector<std::string>& payloads)
{
    // The socket is copied out under the lock and used after the lock is released, so a slow send
    // does not hold up the serving threads' recording.
    Poco::Net::StreamSocket connection;
    {
        std::lock_guard<std::mutex> lock(mutex);
        const auto found = lastConnectionOf.find(name);
        if (found == lastConnectionOf.end())
            return false;
        connection = found->second;
    }
    std::string frames;
    // Each payload is framed separately and the frames are concatenated, so the other end may read
    // several messages in one read.
    Utils::MsgStreamSocket framer(&connection);
    for (const std::string& payload : payloads)
    {
        std::string frame;
        framer.frameMessage(payload, frame);
        frames += frame;
    }
    try
    {
        // Succeeds only if a single sendBytes call took every byte. A short write counts as a
        // failure.
        return connection.sendBytes(frames.data(), static_cast<int>(frames.size())) ==
               static_cast<int>(frames.size());
    }
    catch (const Poco::Exception&)
    {
        return false;
    }
}

void ScriptedHookPeer::serve(Poco::Net::StreamSocket connection)
{
    Utils::MsgStreamSocket stream(&connection);
    try
    {
        std::string text;
        while (stream.receiveMessage(text))
        {
            std::unique_ptr<Utils::Messages::MsgBase> message = Utils::Messages::MsgCreator::create(text);
            // A text that MsgCreator cannot parse is recorded under an empty name rather than
            // dropped.
            const std::string name = message ? message->getMsgName() : std::string();
            std::optional<std::string> reply;
            // Connect is answered here and neither recorded nor passed to answer, which is why
            // received() starts after the handshake.
            if (name == Utils::Messages::MsgNames::Connect)
            {
                reply = Utils::Messages::MsgConnectResponse().toString();
            }
            else
            {
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    messages.emplace_back(name, text);
                    // A later message of the same name replaces the entry, so sendOn uses the most
                    // recent connection that brought it.
                    lastConnectionOf[name] = connection;
                }
                // The message is recorded before answer runs, so an answer function already sees
                // it in received() and texts().
                if (answer)
                    reply = answer(name, text);
            }
            // No reply leaves the peer silent. A failed reply ends serving this connection.
            if (reply && !stream.sendMessage(*reply))
                return;
        }
    }
    catch (const Poco::Exception&)
    {
    }
}
} // namespace Quarn::TestSupport
