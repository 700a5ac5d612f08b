#pragma once

// What the agent's two connections to the scheduler share: the moment one of
// them last found the scheduler gone (a registered connection that failed, was
// reset or went unanswered). A connection of the other one made before that
// moment is given up as well, so that both connect and register anew with
// whatever scheduler answers at the address: a scheduler replaced without a
// goodbye leaves no connection waiting on the one that is gone. A connection
// the scheduler closed in order is no such loss: the scheduler does that while
// it runs (it ends the assignment long-poll whenever the status connection
// ends), and a scheduler process that ends closes both, each seeing its own.
// A connection given up for the other's loss reports no loss of its own, so
// the two never drop each other's fresh connections in turn.

#include <Poco/Timestamp.h>

#include <atomic>

namespace Quarn::Agent
{
class SchedulerLink
{
public:
    // A registered connection was found lost at `when`.
    void lossFound(const Poco::Timestamp& when);
    // True when a loss was found after a connection made at `connectedAt`.
    bool lostSince(const Poco::Timestamp& connectedAt) const;

private:
    // Microseconds since the epoch of the latest loss found (0: none).
    std::atomic<Poco::Timestamp::TimeVal> lastLoss{0};
};
} // namespace Quarn::Agent
