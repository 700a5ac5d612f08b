/*
 * Spaces out connection-attempt log lines by keeping the time of the last logged attempt and a
 * backoff interval in microseconds. shouldLog compares the elapsed time with that interval.
 */
#include "utils/ConnectAttemptLog.h"

#include <algorithm>

namespace Quarn::Utils
{
ConnectAttemptLog::ConnectAttemptLog(const Poco::Timestamp& now) : lastLogged(now) {}

void ConnectAttemptLog::logNextAttempt(const Poco::Timestamp& now)
{
    // Backdating lastLogged by one full interval makes shouldLog true for any now that is not
    // earlier than this one.
    lastLogged = now - currentInterval;
}

bool ConnectAttemptLog::shouldLog(const Poco::Timestamp& now) const
{
    return now - lastLogged >= currentInterval;
}

void ConnectAttemptLog::loggedFailure(const Poco::Timestamp& now)
{
    currentInterval = std::min(currentInterval * 2, kMaximumInterval);
    lastLogged = now;
}

void ConnectAttemptLog::connected(const Poco::Timestamp& now)
{
    currentInterval = kInitialInterval;
    lastLogged = now - currentInterval;
}
} // namespace Quarn::Utils
