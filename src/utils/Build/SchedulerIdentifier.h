/*
 * Holds a scheduler's hostname, its listen address and port, and an optional peer address and
 * port, as a copyable value. The getters return copies of the strings. toJSON and fromJSON are
 * virtual, so a derived type may change how the fields are written and read.
 */
#pragma once

#include <Poco/JSON/Object.h>
#include <Poco/Types.h>

#include <string>

namespace Quarn::Utils::Build
{
// Who the scheduler is and where it can be reached. Held by value, without a lock.
class SchedulerIdentifier
{
public:
    // Leaves the strings empty and both ports at 0.
    SchedulerIdentifier();
    // The form the scheduler builds for itself: no peer address.
    SchedulerIdentifier(const std::string& hostname, const std::string& listenIpAddress,
                        Poco::UInt32 listenIpPort);
    SchedulerIdentifier(const std::string& hostname, const std::string& listenIpAddress,
                        Poco::UInt32 listenIpPort, const std::string& peerIpAddress, Poco::UInt32 peerIpPort);
    // Explicit, so that a JSON object pointer never turns into an identifier implicitly.
    explicit SchedulerIdentifier(const Poco::JSON::Object::Ptr& object);

    SchedulerIdentifier(const SchedulerIdentifier&) = default;
    SchedulerIdentifier(SchedulerIdentifier&&) = default;
    SchedulerIdentifier& operator=(const SchedulerIdentifier&) = default;
    SchedulerIdentifier& operator=(SchedulerIdentifier&&) = default;
    // Virtual to match the virtual JSON methods, so that an object of a derived type is destroyed
    // whole through this type.
    virtual ~SchedulerIdentifier() = default;

    std::string getHostname() const { return hostname; }
    void setHostname(const std::string& value) { hostname = value; }
    std::string getListenIpAddress() const { return listen_ip_address; }
    void setListenIpAddress(const std::string& value) { listen_ip_address = value; }
    Poco::UInt32 getListenIpPort() const { return listen_ip_port; }
    void setListenIpPort(Poco::UInt32 value) { listen_ip_port = value; }
    std::string getPeerIpAddress() const { return peer_ip_address; }
    void setPeerIpAddress(const std::string& value) { peer_ip_address = value; }
    Poco::UInt32 getPeerIpPort() const { return peer_ip_port; }
    void setPeerIpPort(Poco::UInt32 value) { peer_ip_port = value; }

    virtual void toJSON(Poco::JSON::Object& object) const;
    // All five keys are required.
    virtual void fromJSON(const Poco::JSON::Object::Ptr& object);

private:
    std::string hostname;
    std::string listen_ip_address;
    // Stays 0 until it is set, like the peer port.
    Poco::UInt32 listen_ip_port = 0;
    // Empty in the form the scheduler builds for itself.
    std::string peer_ip_address;
    Poco::UInt32 peer_ip_port = 0;
};
} // namespace Quarn::Utils::Build
