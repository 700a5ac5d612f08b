/*
 * Implements the agent connection record and the helpers over a map keyed by "<host>:<port>".
 * Every helper that takes a host and port builds its key with makeAgentConnectionKey, so
 * inserting, finding and removing all use the same format; for example, host "build1" and port
 * 4000 give "build1:4000".
 */
#include "scheduler/AgentConnection.h"

#include <Poco/Format.h>

namespace Quarn::Scheduler
{
AgentConnection::AgentConnection(const std::string& hostValue, Poco::UInt32 portValue,
                                 const Utils::AgentPtr& agentValue, const std::string& connectionTypeValue)
    : host(hostValue), port(portValue), agent(agentValue), connectionType(connectionTypeValue)
{
}

AgentConnection::~AgentConnection() = default;

std::string AgentConnection::getKey() const
{
    return makeAgentConnectionKey(host, port);
}

std::string makeAgentConnectionKey(const std::string& host, Poco::UInt32 port)
{
    // The port is cast to unsigned to match the %u placeholder.
    return Poco::format("%s:%u", host, static_cast<unsigned>(port));
}

void insertAgentConnection(AgentConnectionMap& map, const AgentConnectionPtr& connection)
{
    // A null connection is skipped rather than stored.
    if (connection)
        map[connection->getKey()] = connection;
}

AgentConnectionPtr findAgentConnection(const AgentConnectionMap& map, const std::string& host,
                                       Poco::UInt32 port)
{
    return findAgentConnection(map, makeAgentConnectionKey(host, port));
}

AgentConnectionPtr findAgentConnection(const AgentConnectionMap& map, const std::string& key)
{
    auto found = map.find(key);
    return found == map.end() ? nullptr : found->second;
}

void removeAgentConnection(AgentConnectionMap& map, const std::string& host, Poco::UInt32 port)
{
    map.erase(makeAgentConnectionKey(host, port));
}

std::vector<AgentConnectionPtr> collectAgentConnections(const AgentConnectionMap& map,
                                                        const Utils::Agent& agent)
{
    std::vector<AgentConnectionPtr> connections;
    // Connections are matched by the identity of the agent record, not by its contents, so two
    // records with equal data count as different agents.
    for (const auto& [key, connection] : map)
        if (connection && connection->getAgent().get() == &agent)
            connections.push_back(connection);
    return connections;
}

void clearAgentConnections(AgentConnectionMap& map)
{
    map.clear();
}
} // namespace Quarn::Scheduler
