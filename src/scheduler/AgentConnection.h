#pragma once

#include "utils/Build/Agent.h"

#include <Poco/Types.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Quarn::Scheduler
{
// One TCP connection of one registered agent (its status or its assignment
// connection), known by the peer address and port of the connection. The
// connection map's lock guards the fields; `closing` may also be read without
// it. A connection keeps its agent record alive, so a loop that still holds the
// connection may use the agent after it was de-registered.
class AgentConnection
{
public:
    AgentConnection(const std::string& host, Poco::UInt32 port, const Utils::AgentPtr& agent,
                    const std::string& connectionType);
    virtual ~AgentConnection();
    AgentConnection(const AgentConnection&) = delete;
    AgentConnection& operator=(const AgentConnection&) = delete;

    std::string getHost() const { return host; }
    void setHost(const std::string& value) { host = value; }
    Poco::UInt32 getPort() const { return port; }
    void setPort(Poco::UInt32 value) { port = value; }
    Utils::AgentPtr getAgent() const { return agent; }
    void setAgent(const Utils::AgentPtr& value) { agent = value; }
    std::string getConnectionType() const { return connectionType; }
    void setConnectionType(const std::string& value) { connectionType = value; }
    bool isClosing() const { return closing.load(); }
    void setClosing(bool value) { closing.store(value); }
    // "<host>:<port>"
    std::string getKey() const;

private:
    std::string host;
    Poco::UInt32 port;
    Utils::AgentPtr agent;
    std::string connectionType;
    std::atomic<bool> closing{false};
};

using AgentConnectionPtr = std::shared_ptr<AgentConnection>;
// Connections keyed by "<host>:<port>". The functions take no lock; the map's
// holder serialises the calls.
using AgentConnectionMap = std::map<std::string, AgentConnectionPtr>;

std::string makeAgentConnectionKey(const std::string& host, Poco::UInt32 port);
// Stores the connection under its key, replacing an entry with that key.
void insertAgentConnection(AgentConnectionMap& map, const AgentConnectionPtr& connection);
AgentConnectionPtr findAgentConnection(const AgentConnectionMap& map, const std::string& host,
                                       Poco::UInt32 port);
AgentConnectionPtr findAgentConnection(const AgentConnectionMap& map, const std::string& key);
void removeAgentConnection(AgentConnectionMap& map, const std::string& host, Poco::UInt32 port);
// Every connection that belongs to this very agent record.
std::vector<AgentConnectionPtr> collectAgentConnections(const AgentConnectionMap& map,
                                                        const Utils::Agent& agent);
void clearAgentConnections(AgentConnectionMap& map);
} // namespace Quarn::Scheduler
