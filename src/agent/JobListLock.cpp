/*
 * Takes the job list's lock shared or exclusive, as asked, and keeps both maps readable under it
 * until the object is destroyed.
 */
#include "agent/JobListLock.h"

namespace Quarn::Agent
{
JobListLock::JobListLock(Utils::RankedRWLock& lock, Hold hold, const Utils::Build::BuildJobMap& listed,
                         const Utils::Build::BuildJobMap& reported)
    : jobs(listed), cancellationsToReport(reported)
{
    if (hold == Exclusive)
        writeGuard.emplace(lock);
    else
        readGuard.emplace(lock);
}
} // namespace Quarn::Agent
