#include "utils/OpenConnections.h"

#include <Poco/Stopwatch.h>
#include <Poco/Thread.h>

namespace Quarn::Utils
{
void OpenConnections::add(const std::string& key, const Poco::Net::StreamSocket& socket)
{
    Poco::FastMutex::ScopedLock lock(mutex);
    sockets[key] = socket;
}

void OpenConnections::remove(const std::string& key)
{
    Poco::FastMutex::ScopedLock lock(mutex);
    sockets.erase(key);
}

size_t OpenConnections::count() const
{
    Poco::FastMutex::ScopedLock lock(mutex);
    return sockets.size();
}

std::vector<std::string> OpenConnections::keys() const
{
    Poco::FastMutex::ScopedLock lock(mutex);
    std::vector<std::string> result;
    for (const auto& entry : sockets)
        result.push_back(entry.first);
    return result;
}

void OpenConnections::shutdownAll()
{
    Poco::FastMutex::ScopedLock lock(mutex);
    for (auto& entry : sockets)
    {
        try
        {
            entry.second.shutdown();
        }
        catch (...)
        {
        }
    }
}

bool OpenConnections::waitUntilNone(int milliseconds) const
{
    Poco::Stopwatch watch;
    watch.start();
    while (count() > 0)
    {
        if (watch.elapsed() / 1000 >= milliseconds)
            return false;
        Poco::Thread::sleep(10);
    }
    return true;
}
} // namespace Quarn::Utils
