#pragma once

// The processors this process may use, as opposed to those the machine has: a
// process pinned to some cores (its affinity) or in a control group with a CPU
// quota (a container, a CI runner, a service unit's CPUQuota=) runs no faster
// with more parallel work than that. Everything that sizes work by cores counts
// these.

#include "platform/SystemCounters.h"

#include <Poco/Types.h>

namespace Quarn::Platform
{
inline constexpr const char* kProcSelfCgroupPath = "/proc/self/cgroup";
inline constexpr const char* kProcSelfMountInfoPath = "/proc/self/mountinfo";

// The processors of this process's affinity (sched_getaffinity), fewer when its
// control group's CPU quota allows less; at least 1.
Poco::UInt32 getUsableProcessors();

// The processors a process with `affinityCount` processors in its affinity may
// use under the quotas that the texts of `source` give: the smallest quota of
// its control group and of every group above it, in cgroup v2 ("cpu.max":
// "<quota> <period>" or "max <period>") and in v1's CPU controller
// ("cpu.cfs_quota_us" over "cpu.cfs_period_us"; -1 for none), a fraction of
// a processor counted as a whole one. The groups are found from
// /proc/self/cgroup and /proc/self/mountinfo; at least 1.
Poco::UInt32 usableProcessors(Poco::UInt32 affinityCount, const ProcTextSource& source);
} // namespace Quarn::Platform
