/*
 * Writes and reads an endpoint's hostname, listen address and port, and peer address and port on a
 * Poco JSON object under the shared key names, so that what writeEndpoint sets can be read back by
 * readEndpoint.
 */
#include "utils/Build/EndpointJson.h"

#include "utils/Build/ClusterRecordKeys.h"

namespace Quarn::Utils::Build
{
void writeEndpoint(Poco::JSON::Object& object, const std::string& hostname,
                   const std::string& listenIpAddress, Poco::UInt32 listenIpPort,
                   const std::string& peerIpAddress, Poco::UInt32 peerIpPort)
{
    object.set(Keys::Hostname, hostname);
    object.set(Keys::ListenIpAddress, listenIpAddress);
    object.set(Keys::ListenIpPort, listenIpPort);
    object.set(Keys::PeerIpAddress, peerIpAddress);
    object.set(Keys::PeerIpPort, peerIpPort);
}

void readEndpoint(const Poco::JSON::Object& object, std::string& hostname, std::string& listenIpAddress,
                  Poco::UInt32& listenIpPort, std::string& peerIpAddress, Poco::UInt32& peerIpPort)
{
    hostname = object.getValue<std::string>(Keys::Hostname);
    listenIpAddress = object.getValue<std::string>(Keys::ListenIpAddress);
    // getValue converts the stored value to the requested type and throws when the key is missing
    // or the value will not convert.
    listenIpPort = object.getValue<Poco::UInt32>(Keys::ListenIpPort);
    peerIpAddress = object.getValue<std::string>(Keys::PeerIpAddress);
    peerIpPort = object.getValue<Poco::UInt32>(Keys::PeerIpPort);
}
} // namespace Quarn::Utils::Build
