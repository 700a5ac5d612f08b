#include "agent/JobListLock.h"

namespace Quarn::Agent
{
JobListLock::JobListLock(Poco::RWLock& lock, Hold hold, const Utils::Build::BuildJobMap& listed,
                         const Utils::Build::BuildJobMap& reported)
    : jobs(listed), cancellationsToReport(reported), listLock(lock), order(Utils::LockOrder::Jobs)
{
    if (hold == Exclusive)
        listLock.writeLock();
    else
        listLock.readLock();
}

JobListLock::~JobListLock()
{
    listLock.unlock();
}
} // namespace Quarn::Agent
