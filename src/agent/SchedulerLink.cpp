/*
 * Keeps the latest loss either scheduler connection found in one atomic microsecond count, and
 * answers whether a given connection predates it.
 */
#include "agent/SchedulerLink.h"

namespace Quarn::Agent
{
void SchedulerLink::lossFound(const Poco::Timestamp& when)
{
    const Poco::Timestamp::TimeVal found = when.epochMicroseconds();
    Poco::Timestamp::TimeVal previous = lastLoss.load();
    // A failed exchange reloads previous, so the loop ends once the stored loss is at least found;
    // an older report never moves it back.
    while (previous < found && !lastLoss.compare_exchange_weak(previous, found))
    {
    }
}

bool SchedulerLink::lostSince(const Poco::Timestamp& connectedAt) const
{
    return lastLoss.load() > connectedAt.epochMicroseconds();
}
} // namespace Quarn::Agent
