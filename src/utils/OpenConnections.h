#pragma once

// The sockets of a server's open connections, so that its shutdown can end the
// ones that wait for a peer that says nothing.

#include <Poco/Mutex.h>
#include <Poco/Net/StreamSocket.h>

#include <map>
#include <string>
#include <vector>

namespace Quarn::Utils
{
class OpenConnections
{
public:
    void add(const std::string& key, const Poco::Net::StreamSocket& socket);
    void remove(const std::string& key);
    size_t count() const;
    // The keys of the open connections.
    std::vector<std::string> keys() const;
    // Shuts every open socket down; their handlers' receives return at once.
    void shutdownAll();
    // Polls until no connection is open or the time is up; true when none is.
    bool waitUntilNone(int milliseconds) const;

private:
    mutable Poco::FastMutex mutex;
    std::map<std::string, Poco::Net::StreamSocket> sockets;
};
} // namespace Quarn::Utils
