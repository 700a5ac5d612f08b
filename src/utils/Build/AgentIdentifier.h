#pragma once

#include <Poco/JSON/Object.h>
#include <Poco/Types.h>

#include <string>

namespace Quarn::Utils
{
// Who an agent is and where it can be reached. `key` is the name under which the
// programs look the agent up; every constructor, fromJSON and the setters of the
// listen address, listen port and uuid keep it equal to `uuid`. Held by value,
// without a lock: a holder shared between threads guards it itself.
class AgentIdentifier
{
public:
    AgentIdentifier();
    AgentIdentifier(const std::string& hostname, const std::string& listenIpAddress,
                    Poco::UInt32 listenIpPort, const std::string& uuid);
    AgentIdentifier(const std::string& hostname, const std::string& listenIpAddress,
                    Poco::UInt32 listenIpPort, const std::string& peerIpAddress, Poco::UInt32 peerIpPort,
                    const std::string& uuid);
    explicit AgentIdentifier(const Poco::JSON::Object::Ptr& object);

    AgentIdentifier(const AgentIdentifier&) = default;
    AgentIdentifier(AgentIdentifier&&) = default;
    AgentIdentifier& operator=(const AgentIdentifier&) = default;
    AgentIdentifier& operator=(AgentIdentifier&&) = default;
    virtual ~AgentIdentifier() = default;

    std::string getKey() const { return key; }
    void setKey(const std::string& value) { key = value; }
    std::string getHostname() const { return hostname; }
    void setHostname(const std::string& value) { hostname = value; }
    std::string getListenIpAddress() const { return listen_ip_address; }
    void setListenIpAddress(const std::string& value);
    Poco::UInt32 getListenIpPort() const { return listen_ip_port; }
    void setListenIpPort(Poco::UInt32 value);
    std::string getPeerIpAddress() const { return peer_ip_address; }
    void setPeerIpAddress(const std::string& value) { peer_ip_address = value; }
    Poco::UInt32 getPeerIpPort() const { return peer_ip_port; }
    void setPeerIpPort(Poco::UInt32 value) { peer_ip_port = value; }
    std::string getUuid() const { return uuid; }
    // Also sets `key`, so that an agent stays findable in the maps keyed by uuid.
    void setUuid(const std::string& value);
    void resetKey() { key = uuid; }

    virtual void toJSON(Poco::JSON::Object& object) const;
    // All six keys are required; a failure leaves the fields read so far changed
    // and `key` as it was.
    virtual void fromJSON(const Poco::JSON::Object::Ptr& object);

private:
    std::string key;
    std::string hostname;
    std::string listen_ip_address;
    Poco::UInt32 listen_ip_port = 0;
    std::string peer_ip_address;
    Poco::UInt32 peer_ip_port = 0;
    std::string uuid;
};

std::string getAgentIdentifierUuid(const AgentIdentifier& identifier);
} // namespace Quarn::Utils
