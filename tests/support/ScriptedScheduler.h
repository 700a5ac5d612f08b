#pragma once

#include "utils/Build/Agent.h"
#include "utils/Build/SchedulerInfo.h"
#include "utils/CacheOperation.h"

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Quarn::TestSupport
{
// The server side of the scheduler for tests of its clients (the monitor's
// status client and cache commands, the agent's two connections): listens on
// 127.0.0.1 on a free port, answers "Connect", "ClusterInfo",
// "SchedulerAgentsListGet", "SchedulerCacheOperation" and
// "SchedulerAgentRegister" as scripted, takes "GetScheduledJobs" as a
// subscription to the answers a test pushes, and records what it received.
// Each connection has its own thread. Tests wait for what they expect with
// waitFor.
//
//     ScriptedScheduler scheduler;
//     scheduler.setAgentsList(agents, info);
//     client.start("127.0.0.1", scheduler.port(), &listener);
//     ASSERT_TRUE(scheduler.waitFor([&] { return scheduler.subscribers() == 1; }));
class ScriptedScheduler
{
public:
    ScriptedScheduler();
    ~ScriptedScheduler();
    ScriptedScheduler(const ScriptedScheduler&) = delete;
    ScriptedScheduler& operator=(const ScriptedScheduler&) = delete;

    unsigned port() const { return port_; }

    // The secret a "Connect" must carry (default: the installation default);
    // another one is refused with status 3.
    void setClusterSecretKey(const std::string& secret);
    // Answers every "Connect" with this status instead (0: check the secret).
    void setConnectStatus(Poco::UInt32 status, const std::string& description);
    void setClusterInfo(const Utils::Build::SchedulerInfo& info, Poco::UInt32 status = 0,
                        const std::string& description = std::string());
    // The list a new subscriber receives first.
    void setAgentsList(const Utils::AgentMap& agents, const Utils::Build::SchedulerInfo& info);
    // Sends a list (or an error status) to every subscribed connection now.
    void pushAgentsList(const Utils::AgentMap& agents, const Utils::Build::SchedulerInfo& info,
                        Poco::UInt32 status = 0, const std::string& description = std::string());
    // Sends any text as one frame to every subscribed connection.
    void pushText(const std::string& text);
    void setCacheOperationStatus(Poco::UInt32 status, const std::string& description);
    // Answers every "SchedulerAgentRegister" with this status (default 0).
    void setRegisterStatus(Poco::UInt32 status, const std::string& description);
    // Sends any text as one frame to every connection that sent "GetScheduledJobs".
    void pushAssignment(const std::string& text);

    // A scheduler stopped with SIGSTOP: connections are still accepted and take
    // what clients send, but nothing is answered or recorded until thaw, which
    // answers what waited, in order.
    void freeze();
    void thaw();

    // Ends every open connection registered as `registeredAs` (a connection
    // type of "SchedulerAgentRegister"): in order, as a scheduler ends a
    // connection it marked closing, or with a reset, as a connection to a
    // machine that is gone ends.
    enum class ConnectionEnd
    {
        InOrder,
        Reset,
    };
    void endConnections(const std::string& registeredAs, ConnectionEnd how);
    // Closes every open connection (a frozen scheduler is thawed first).
    void dropConnections();
    // Stops listening and drops every connection, then listens again on the
    // same port: a scheduler restart as its clients see it.
    void restart();

    // What was seen so far.
    size_t connections() const;
    // Open connections that asked for the agents list.
    size_t subscribers() const;
    // Open connections that sent "GetScheduledJobs".
    size_t assignmentSubscribers() const;
    size_t received(const std::string& msgName) const;
    std::vector<std::string> receivedTexts(const std::string& msgName) const;
    std::vector<Utils::CacheOperation> cacheOperations() const;

    // Waits until the predicate (evaluated under no lock of this object) holds;
    // re-evaluated after every change and at least every 50 ms.
    bool waitFor(const std::function<bool()>& predicate,
                 std::chrono::milliseconds deadline = std::chrono::milliseconds(30000)) const;

private:
    struct Connection;

    void listen(unsigned port);
    void stopListening();
    void acceptLoop();
    void serve(const std::shared_ptr<Connection>& connection);
    bool answer(Connection& connection, const std::string& text);
    void waitWhileFrozen();
    // The connections for which `chosen` holds, taken under the lock.
    std::vector<std::shared_ptr<Connection>>
    connectionsWhere(const std::function<bool(const Connection&)>& chosen) const;
    void changed();

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    Poco::Net::ServerSocket server_;
    unsigned port_ = 0;
    bool stopAccepting_ = false;
    bool frozen_ = false;
    std::thread acceptThread_;
    std::vector<std::shared_ptr<Connection>> connections_;
    size_t connectionCount_ = 0;

    std::string secret_;
    Poco::UInt32 connectStatus_ = 0;
    std::string connectDescription_;
    Utils::Build::SchedulerInfo clusterInfo_;
    Poco::UInt32 clusterInfoStatus_ = 0;
    std::string clusterInfoDescription_;
    Utils::AgentMap agents_;
    Utils::Build::SchedulerInfo agentsInfo_;
    Poco::UInt32 cacheStatus_ = 0;
    std::string cacheDescription_;
    Poco::UInt32 registerStatus_ = 0;
    std::string registerDescription_;

    std::map<std::string, std::vector<std::string>> received_;
    std::vector<Utils::CacheOperation> cacheOperations_;
};
} // namespace Quarn::TestSupport
