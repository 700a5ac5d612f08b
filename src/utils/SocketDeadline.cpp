/*
 * Limits the time a connection may take: the constructor starts a watcher thread that sleeps on a
 * condition variable until the deadline, and the destructor wakes it and joins it. The shared
 * flags done and timedOut are read and written only under the mutex.
 */
#include "utils/SocketDeadline.h"

#include "utils/LockOrder.h"
#include "utils/LockedField.h"

#include <chrono>

namespace Quarn::Utils
{
SocketDeadline::SocketDeadline(const Poco::Net::StreamSocket& connection, const Poco::Timespan& bound)
    : socket(connection)
{
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::microseconds(bound.totalMicroseconds());
    watcher = std::thread(
        [this, deadline]
        {
            LockOrder lockOrder(LockOrder::SocketDeadline);
            std::unique_lock<std::mutex> lock(mutex);
            if (released.wait_until(lock, deadline, [this] { return done; }))
                return;
            timedOut = true;
            try
            {
                socket.shutdown();
            }
            catch (...)
            {
            }
        });
}

SocketDeadline::~SocketDeadline()
{
    {
        LockOrder lockOrder(LockOrder::SocketDeadline);
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
    }
    released.notify_all();
    // Joined before the members go away, because the thread still uses this.
    watcher.join();
}

bool SocketDeadline::expired() const
{
    LockOrder lockOrder(LockOrder::SocketDeadline);
    return readLocked(mutex, timedOut);
}
} // namespace Quarn::Utils
