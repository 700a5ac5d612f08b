#pragma once

// The Builder's job list, held under the list's lock (LockOrder::Jobs) for
// the life of this object, for a part of the Builder that walks it: shared
// (readers only), or exclusive (no dispatch pass starts an item meanwhile).
// What the list holds is read here; it is changed only by the Builder, and an
// item's state only through JobItemState.

#include "utils/Build/BuildJobMap.h"
#include "utils/LockOrder.h"

#include <Poco/RWLock.h>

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
    JobListLock(Poco::RWLock& lock, Hold hold, const Utils::Build::BuildJobMap& jobs,
                const Utils::Build::BuildJobMap& cancellationsToReport);
    ~JobListLock();
    JobListLock(const JobListLock&) = delete;
    JobListLock& operator=(const JobListLock&) = delete;

    // The jobs of the list, by key.
    const Utils::Build::BuildJobMap& jobs;
    // The cancelled jobs out of the list that the next status reports.
    const Utils::Build::BuildJobMap& cancellationsToReport;

private:
    Poco::RWLock& listLock;
    Utils::LockOrder order;
};
} // namespace Quarn::Agent
