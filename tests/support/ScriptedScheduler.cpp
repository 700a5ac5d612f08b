/*
 * Plays the scheduler for tests on a loopback port. An accept thread polls every 50 ms and gives
 * each connection its own serving thread. Each serving thread parses the framed messages, records
 * every text by message name and answers from the statuses and lists the test has set.
 * Per-connection flags record what each client asked for, so pushText, pushAssignment and
 * endConnections can pick their targets. One mutex guards all of this state, and the condition
 * variable changed_ is notified after each change; it drives freeze, thaw and waitFor. Shutdown
 * stops accepting, then drops the connections; restart does the same and then listens again on the
 * same port.
 */
#include "support/ScriptedScheduler.h"

#include "utils/DefaultConfigTexts.h"
#include "utils/Messages/MsgClusterInfo.h"
#include "utils/Messages/MsgClusterInfoResponse.h"
#include "utils/Messages/MsgConnect.h"
#include "utils/Messages/MsgConnectResponse.h"
#include "utils/Messages/MsgCreator.h"
#include "utils/Messages/MsgGetScheduledJobs.h"
#include "utils/Messages/MsgSchedulerAgentRegister.h"
#include "utils/Messages/MsgSchedulerAgentRegisterResponse.h"
#include "utils/Messages/MsgSchedulerAgentsListGet.h"
#include "utils/Messages/MsgSchedulerAgentsListResponse.h"
#include "utils/Messages/MsgSchedulerCacheOperation.h"
#include "utils/Messages/MsgSchedulerCacheOperationResponse.h"
#include "utils/MsgStreamSocket.h"

#include <Poco/Net/SocketAddress.h>

namespace Quarn::TestSupport
{
namespace Messages = Utils::Messages;

// Shared between connections_ and its own serving thread, so it outlives dropConnections swapping
// it out of the list while the thread still runs.
struct ScriptedScheduler::Connection
{
    Poco::Net::StreamSocket socket;
    // The serving thread's replies and the test's pushes can write on the same socket from
    // different threads. This lock keeps each frame whole.
    std::mutex sendMutex;
    bool subscribed = false;  // guarded by the scheduler's mutex
    bool assignments = false; // guarded by the scheduler's mutex
    std::string registeredAs; // guarded by the scheduler's mutex
    bool open = true;         // guarded by the scheduler's mutex
    std::thread thread;

    void send(const std::string& text)
    {
        std::lock_guard<std::mutex> lock(sendMutex);
        Utils::MsgStreamSocket framed(&socket);
        framed.sendMessage(text);
    }
};

// Port 0 makes listen pick a free port. restart later reuses whichever port was chosen.
ScriptedScheduler::ScriptedScheduler() : secret_(Utils::DEFAULT_CLUSTER_SECRET_KEY)
{
    listen(0);
}

ScriptedScheduler::~ScriptedScheduler()
{
    // Accepting stops first, so no connection is added while dropConnections empties the list.
    stopListening();
    dropConnections();
}

void ScriptedScheduler::listen(unsigned port)
{
    // A new ServerSocket each time, so listen works again after stopListening closed the previous
    // one.
    server_ = Poco::Net::ServerSocket();
    // The second argument lets the address be reused, so restart can bind the port it just
    // released.
    server_.bind(Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(port)), true);
    server_.listen();
    // Reads back the chosen port when 0 was asked for, and keeps it for restart.
    port_ = server_.address().port();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Cleared so that the accept loop started just below runs again after a stopListening.
        stopAccepting_ = false;
    }
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

void ScriptedScheduler::stopListening()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopAccepting_ = true;
    }
    if (acceptThread_.joinable())
        acceptThread_.join();
    server_.close();
}

void ScriptedScheduler::acceptLoop()
{
    for (;;)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopAccepting_)
                return;
        }
        // Waits at most 50 ms for a connection, so stopAccepting_ is checked regularly without
        // blocking in accept.
        if (!server_.poll(Poco::Timespan(0, 50000), Poco::Net::Socket::SELECT_READ))
            continue;
        auto connection = std::make_shared<Connection>();
        connection->socket = server_.acceptConnection();
        {
            // Counted before the connection is served, so a client that got an
            // answer always finds its connection counted.
            std::lock_guard<std::mutex> lock(mutex_);
            connections_.push_back(connection);
            ++connectionCount_;
            connection->thread = std::thread([this, connection] { serve(connection); });
        }
        // Called outside the block above, because changed takes mutex_ itself.
        changed();
    }
}

void ScriptedScheduler::serve(const std::shared_ptr<Connection>& connection)
{
    Utils::MsgStreamSocket framed(&connection->socket);
    std::string text;
    while (framed.receiveMessage(text))
    {
        // While the scheduler is frozen, a message already read waits here unanswered until thaw.
        waitWhileFrozen();
        answer(*connection, text);
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A closed connection stays in connections_, so connections() still counts it, while
        // subscribers() and pushAssignment skip it.
        connection->open = false;
    }
    changed();
}

bool ScriptedScheduler::answer(Connection& connection, const std::string& text)
{
    std::unique_ptr<Messages::MsgBase> message = Messages::MsgCreator::create(text);
    // Text that cannot be parsed is neither recorded nor answered.
    if (!message)
        return false;
    const std::string name = message->getMsgName();
    std::string reply;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Every parsed message is recorded, Connect included.
        received_[name].push_back(text);
        if (name == Messages::MsgConnect::messageName())
        {
            auto* connect = dynamic_cast<Messages::MsgConnect*>(message.get());
            Messages::MsgConnectResponse response;
            // A status set by the test overrides the secret check. The secret is compared only
            // while connectStatus_ is 0.
            if (connectStatus_ != 0)
                response.setStatus(connectStatus_, connectDescription_);
            else if (connect->getClusterSecretKey() != secret_)
                response.setStatus(Messages::MsgConnectResponse::StatusInvalidClusterSecretKey,
                                   Messages::MsgConnectResponse::InvalidClusterSecretKeyDescription);
            reply = response.toString();
        }
        else if (name == Messages::MsgClusterInfo::messageName())
        {
            Messages::MsgClusterInfoResponse response(clusterInfo_);
            response.setStatus(clusterInfoStatus_, clusterInfoDescription_);
            reply = response.toString();
        }
        else if (name == Messages::MsgSchedulerAgentsListGet::messageName())
        {
            // The flag is set before the reply goes out. From then on, pushText sends to this
            // connection as well.
            connection.subscribed = true;
            Messages::MsgSchedulerAgentsListResponse response;
            response.setAgents(agents_);
            response.setSchedulerInfo(agentsInfo_);
            reply = response.toString();
        }
        else if (name == Messages::MsgSchedulerAgentRegister::messageName())
        {
            connection.registeredAs =
                dynamic_cast<Messages::MsgSchedulerAgentRegister*>(message.get())->getConnectionType();
            Messages::MsgSchedulerAgentRegisterResponse response;
            response.setStatus(registerStatus_, registerDescription_);
            reply = response.toString();
        }
        else if (name == Messages::MsgGetScheduledJobs::messageName())
        {
            // Gets no reply. It only marks the connection for pushAssignment.
            connection.assignments = true;
        }
        else if (name == Messages::MsgSchedulerCacheOperation::messageName())
        {
            auto* request = dynamic_cast<Messages::MsgSchedulerCacheOperation*>(message.get());
            // Kept in arrival order for cacheOperations().
            cacheOperations_.push_back(request->getCacheOperation());
            Messages::MsgSchedulerCacheOperationResponse response;
            response.setStatus(cacheStatus_, cacheDescription_);
            reply = response.toString();
        }
    }
    // The reply is sent after mutex_ is released. An empty reply, which every unlisted message
    // name gets, means silence.
    if (!reply.empty())
        connection.send(reply);
    changed();
    return true;
}

void ScriptedScheduler::setClusterSecretKey(const std::string& secret)
{
    std::lock_guard<std::mutex> lock(mutex_);
    secret_ = secret;
}

void ScriptedScheduler::setConnectStatus(Poco::UInt32 status, const std::string& description)
{
    std::lock_guard<std::mutex> lock(mutex_);
    connectStatus_ = status;
    connectDescription_ = description;
}

void ScriptedScheduler::setClusterInfo(const Utils::Build::SchedulerInfo& info, Poco::UInt32 status,
                                       const std::string& description)
{
    std::lock_guard<std::mutex> lock(mutex_);
    clusterInfo_ = info;
    clusterInfoStatus_ = status;
    clusterInfoDescription_ = description;
}

void ScriptedScheduler::setAgentsList(const Utils::AgentMap& agents, const Utils::Build::SchedulerInfo& info)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Changes only what later SchedulerAgentsListGet requests receive; nothing is pushed now.
    Utils::copyAgentMap(agents, agents_);
    agentsInfo_ = info;
}

void ScriptedScheduler::pushAgentsList(const Utils::AgentMap& agents, const Utils::Build::SchedulerInfo& info,
                                       Poco::UInt32 status, const std::string& description)
{
    // Sent right away to the subscribed connections, without changing the stored list.
    Messages::MsgSchedulerAgentsListResponse response;
    response.setAgents(agents);
    response.setSchedulerInfo(info);
    response.setStatus(status, description);
    pushText(response.toString());
}

void ScriptedScheduler::setRegisterStatus(Poco::UInt32 status, const std::string& description)
{
    std::lock_guard<std::mutex> lock(mutex_);
    registerStatus_ = status;
    registerDescription_ = description;
}

std::vector<std::shared_ptr<ScriptedScheduler::Connection>>
ScriptedScheduler::connectionsWhere(const std::function<bool(const Connection&)>& chosen) const
{
    // The choice is made on a copy taken under the lock. The sends happen afterwards without
    // mutex_, which the serving threads need in order to record and answer.
    std::vector<std::shared_ptr<Connection>> found;
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& connection : connections_)
        if (chosen(*connection))
            found.push_back(connection);
    return found;
}

void ScriptedScheduler::pushAssignment(const std::string& text)
{
    // Only open connections that sent GetScheduledJobs receive assignments.
    for (const auto& connection :
         connectionsWhere([](const Connection& each) { return each.open && each.assignments; }))
        connection->send(text);
}

size_t ScriptedScheduler::assignmentSubscribers() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    size_t count = 0;
    for (const auto& connection : connections_)
        count += connection->open && connection->assignments ? 1 : 0;
    return count;
}

void ScriptedScheduler::pushText(const std::string& text)
{
    // Every connection that asked for the agents list receives the text.
    for (const auto& connection : connectionsWhere([](const Connection& each) { return each.subscribed; }))
        connection->send(text);
}

void ScriptedScheduler::setCacheOperationStatus(Poco::UInt32 status, const std::string& description)
{
    std::lock_guard<std::mutex> lock(mutex_);
    cacheStatus_ = status;
    cacheDescription_ = description;
}

void ScriptedScheduler::freeze()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Takes effect for each message a serving thread reads from now on; a message already being
    // answered finishes.
    frozen_ = true;
}

void ScriptedScheduler::thaw()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        frozen_ = false;
    }
    // The notification wakes the serving threads blocked in waitWhileFrozen so they go on.
    changed();
}

void ScriptedScheduler::waitWhileFrozen()
{
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate is checked under the lock, so a thaw between reading a message and waiting is
    // not missed.
    changed_.wait(lock, [this] { return !frozen_; });
}

void ScriptedScheduler::endConnections(const std::string& registeredAs, ConnectionEnd how)
{
    // Only open connections registered under that type are ended.
    const auto ending = connectionsWhere([&registeredAs](const Connection& each)
                                         { return each.open && each.registeredAs == registeredAs; });
    for (const auto& connection : ending)
        try
        {
            if (how == ConnectionEnd::InOrder)
            {
                // In-order end: both directions are shut down, and the serving thread notices the
                // closed connection by itself.
                connection->socket.shutdown();
                continue;
            }
            // Its reader stops first, so that the descriptor is closed under no one.
            connection->socket.shutdownReceive();
            // Joining the reader here means nothing reads the socket when it is closed below.
            if (connection->thread.joinable())
                connection->thread.join();
            // Linger on with time 0 makes close reset the connection instead of ending it in
            // order.
            connection->socket.setLinger(true, 0);
            connection->socket.close();
        }
        catch (...)
        {
        }
}

void ScriptedScheduler::dropConnections()
{
    // Thawing first lets serving threads blocked in waitWhileFrozen go on, so they can be joined.
    thaw();
    std::vector<std::shared_ptr<Connection>> open;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Emptying the list under the lock, then working outside it, lets the finishing serving
        // threads take mutex_ without deadlock.
        open.swap(connections_);
    }
    for (const auto& connection : open)
    {
        try
        {
            // The shutdown ends the serving thread's receive, so the join below returns.
            connection->socket.shutdown();
        }
        catch (...)
        {
        }
        if (connection->thread.joinable())
            connection->thread.join();
        connection->socket.close();
    }
    changed();
}

void ScriptedScheduler::restart()
{
    // The port is saved before stopListening closes the server, so listen rebinds the same port.
    const unsigned port = port_;
    stopListening();
    dropConnections();
    listen(port);
}

size_t ScriptedScheduler::connections() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Counts every connection accepted since construction. Neither dropConnections nor restart
    // lowers it.
    return connectionCount_;
}

size_t ScriptedScheduler::subscribers() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    size_t count = 0;
    // Closed connections are not counted, even if they subscribed.
    for (const auto& connection : connections_)
        count += connection->open && connection->subscribed ? 1 : 0;
    return count;
}

size_t ScriptedScheduler::received(const std::string& msgName) const
{
    return receivedTexts(msgName).size();
}

std::vector<std::string> ScriptedScheduler::receivedTexts(const std::string& msgName) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = received_.find(msgName);
    // Returns a copy. A name never received gives an empty vector.
    return found == received_.end() ? std::vector<std::string>() : found->second;
}

std::vector<Utils::CacheOperation> ScriptedScheduler::cacheOperations() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return cacheOperations_;
}

void ScriptedScheduler::changed()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Every state change ends here, waking both waitFor and waitWhileFrozen to check their
    // conditions again.
    changed_.notify_all();
}

bool ScriptedScheduler::waitFor(const std::function<bool()>& predicate,
                                std::chrono::milliseconds deadline) const
{
    // The deadline is fixed once, so the short waits below do not extend it.
    const auto until = std::chrono::steady_clock::now() + deadline;
    for (;;)
    {
        if (predicate())
            return true;
        std::unique_lock<std::mutex> lock(mutex_);
        // Each wait lasts at most 50 ms, so conditions that changed_ never signals are still
        // rechecked. With a 200 ms deadline and no notifications, the predicate runs about every
        // 50 ms. The loop times out only when a wait timed out and the deadline has passed.
        const bool timedOut = changed_.wait_until(lock, std::min(until, std::chrono::steady_clock::now() +
                                                                            std::chrono::milliseconds(50))) ==
                                  std::cv_status::timeout &&
                              std::chrono::steady_clock::now() >= until;
        // The predicate takes this object's lock itself.
        lock.unlock();
        // One last check after the deadline, so a change made at the very end still counts.
        if (timedOut)
            return predicate();
    }
}
} // namespace Quarn::TestSupport
