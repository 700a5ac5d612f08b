#pragma once

// When a client that never gives up logs its connection attempts: an attempt is
// logged when the last logged one lies at least the interval back; the interval
// starts at 1 s, doubles after every logged failure up to 256 s, and a
// connection resets it. With one attempt a second while the peer stays away,
// the attempts about 0, 2, 6, 14, 30, 62 ... seconds after the first are logged.

#include <Poco/Timestamp.h>

namespace Quarn::Utils
{
class ConnectAttemptLog
{
public:
    static constexpr Poco::Timestamp::TimeDiff kInitialInterval = 1000000;
    static constexpr Poco::Timestamp::TimeDiff kMaximumInterval = 256000000;

    // Nothing is logged until the initial interval has passed after `now`.
    explicit ConnectAttemptLog(const Poco::Timestamp& now);

    // The next attempt is logged, whenever it comes.
    void logNextAttempt(const Poco::Timestamp& now);
    // Whether an attempt made now is logged.
    bool shouldLog(const Poco::Timestamp& now) const;
    // After a failed attempt that was logged: the interval doubles.
    void loggedFailure(const Poco::Timestamp& now);
    // After a connection: the interval starts again and the next failure is logged.
    void connected(const Poco::Timestamp& now);
    // Before a client tries a new peer: as after a connection.
    void restart(const Poco::Timestamp& now) { connected(now); }
    Poco::Timestamp::TimeDiff interval() const { return currentInterval; }

private:
    Poco::Timestamp lastLogged;
    Poco::Timestamp::TimeDiff currentInterval = kInitialInterval;
};
} // namespace Quarn::Utils
