#pragma once

// The Builder's job list, held under the list's lock (LockOrder::Jobs) for
// the life of this object, for a part of the Builder that walks it: shared
// (readers only), or exclusive (no dispatch pass starts an item meanwhile).
// What the list holds is read here; it is changed only by the Builder, and an
// item's state only through JobItemState.

#include "utils/Build/BuildJobMap.h"
#include "utils/RankedRWLock.h"

#include <optional>

namespace Quarn::Agent
{
class JobListLock
{
public:
    enum Hold
    {
        Shared,
        Exclusive
    };

    // Takes the lock as `hold` says; the maps are read under it.
    JobListLock(Utils::RankedRWLock& lock, Hold hold, const Utils::Build::BuildJobMap& jobs,
                const Utils::Build::BuildJobMap& cancellationsToReport);
    JobListLock(const JobListLock&) = delete;
    JobListLock& operator=(const JobListLock&) = delete;

    // The jobs of the list, by key.
    const Utils::Build::BuildJobMap& jobs;
    // The cancelled jobs out of the list that the next status reports.
    const Utils::Build::BuildJobMap& cancellationsToReport;

private:
    std::optional<Utils::RankedRWLock::ReadGuard> readGuard;
    std::optional<Utils::RankedRWLock::WriteGuard> writeGuard;
};
} // namespace Quarn::Agent
