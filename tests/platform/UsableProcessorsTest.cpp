/*
 * Checks that usableProcessors caps an affinity count by the CPU quotas of the process's cgroup
 * and its parents, reading /proc/self/cgroup, /proc/self/mountinfo and the quota files only
 * through the source it is given. Each case backs that source with a map of file texts and states
 * the count expected. A last test checks the live count against the process's affinity mask and
 * the processor count.
 */
#include "platform/UsableProcessors.h"

#include <gtest/gtest.h>

#include <map>
#include <sched.h>
#include <string>

using namespace Quarn::Platform;

namespace
{
// The mounts of a host with both hierarchies (v1's CPU controller and v2), and of a v2-only host.
const std::string kHybridMounts =
    "31 22 0:28 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
    "32 31 0:29 / /sys/fs/cgroup/cpu,cpuacct rw,relatime shared:9 - cgroup cgroup rw,cpu,cpuacct\n"
    "33 31 0:30 / /sys/fs/cgroup/cpuset rw,relatime - cgroup cgroup rw,cpuset\n"
    "41 31 0:38 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n";
const std::string kUnifiedMounts = "29 23 0:26 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw,nsdelegate\n";
// A container's view: its own group is the root of the mount.
const std::string kContainerMounts = "29 23 0:26 /docker/abc /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw\n";
// The mount point is written with the \040 escape for a space; the case expects it read back as
// "/mnt/cg v2".
const std::string kSpacedMounts = "29 23 0:26 / /mnt/cg\\040v2 rw - cgroup2 cgroup2 rw\n";

// One scenario: the affinity count passed in, the texts of the cgroup and mountinfo files, the
// quota files by path, and the count expected.
struct QuotaCase
{
    const char* name;
    Poco::UInt32 affinity;
    std::string cgroups;
    std::string mounts;
    std::map<std::string, std::string> files;
    Poco::UInt32 expected;
};
} // namespace

TEST(UsableProcessors, TheAffinityIsBoundByTheSmallestQuotaOfTheGroupAndItsParents)
{
    // Quota over period, rounded up and at least one: 200000/100000 gives 2, 150000/100000 gives
    // 2, 10000/100000 gives 1; the chain max, 500000 and 300000 gives the smallest, 3; v1's 250000
    // over 100000 gives 3 while -1 sets no bound; a group that is the mount's root reads the mount
    // point's own file; ".." stays at the mount point, so 4; a quota "x" or a period 0 is skipped,
    // leaving 8.
    const QuotaCase cases[] = {
        {"no quota anywhere",
         8,
         "0::/user.slice/build\n",
         kUnifiedMounts,
         {{"/sys/fs/cgroup/user.slice/build/cpu.max", "max 100000\n"}},
         8},
        {"v2 quota of two processors",
         8,
         "0::/ci/runner\n",
         kUnifiedMounts,
         {{"/sys/fs/cgroup/ci/runner/cpu.max", "200000 100000\n"}},
         2},
        {"a fraction counts as a whole processor",
         8,
         "0::/ci\n",
         kUnifiedMounts,
         {{"/sys/fs/cgroup/ci/cpu.max", "150000 100000\n"}},
         2},
        {"below one processor is one",
         8,
         "0::/ci\n",
         kUnifiedMounts,
         {{"/sys/fs/cgroup/ci/cpu.max", "10000 100000\n"}},
         1},
        {"a parent's quota binds its children",
         8,
         "0::/ci/runner/job\n",
         kUnifiedMounts,
         {{"/sys/fs/cgroup/ci/runner/job/cpu.max", "max 100000\n"},
          {"/sys/fs/cgroup/ci/cpu.max", "300000 100000\n"},
          {"/sys/fs/cgroup/ci/runner/cpu.max", "500000 100000\n"}},
         3},
        {"the affinity when it is smaller",
         2,
         "0::/ci\n",
         kUnifiedMounts,
         {{"/sys/fs/cgroup/ci/cpu.max", "400000 100000\n"}},
         2},
        {"v1 quota of the CPU controller",
         8,
         "4:memory:/x\n3:cpu,cpuacct:/docker/abc\n0::/\n",
         kHybridMounts,
         {{"/sys/fs/cgroup/cpu,cpuacct/docker/abc/cpu.cfs_quota_us", "250000\n"},
          {"/sys/fs/cgroup/cpu,cpuacct/docker/abc/cpu.cfs_period_us", "100000\n"},
          {"/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us", "-1\n"},
          {"/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_period_us", "100000\n"}},
         3},
        {"v1 without a quota",
         8,
         "3:cpu,cpuacct:/\n0::/\n",
         kHybridMounts,
         {{"/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us", "-1\n"},
          {"/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_period_us", "100000\n"}},
         8},
        {"a container's group shown as the mount's root",
         8,
         "0::/docker/abc\n",
         kContainerMounts,
         {{"/sys/fs/cgroup/cpu.max", "100000 100000\n"}},
         1},
        {"a mount point with a space",
         8,
         "0::/b\n",
         kSpacedMounts,
         {{"/mnt/cg v2/b/cpu.max", "200000 100000"}},
         2},
        {"a group named with .. is looked for at the mount point only",
         8,
         "0::/../../b\n",
         kUnifiedMounts,
         {{"/sys/fs/cgroup/cpu.max", "400000 100000\n"}, {"/sys/b/cpu.max", "100000 100000\n"}},
         4},
        {"unreadable or broken quota files",
         8,
         "0::/ci\n",
         kUnifiedMounts,
         {{"/sys/fs/cgroup/ci/cpu.max", "x 100000\n"}, {"/sys/fs/cgroup/cpu.max", "100000 0\n"}},
         8},
        {"no cgroup files at all", 8, "", "", {}, 8},
        {"no processor in the affinity is one", 0, "", "", {}, 1},
    };
    for (const QuotaCase& each : cases)
    {
        // A copy per case, so both proc paths can be added to it while the case stays const.
        std::map<std::string, std::string> files = each.files;
        files[kProcSelfCgroupPath] = each.cgroups;
        files[kProcSelfMountInfoPath] = each.mounts;
        // Any path not in the map reads as an empty string.
        const ProcTextSource source = [&files](const std::string& path)
        {
            auto found = files.find(path);
            return found == files.end() ? std::string() : found->second;
        };
        EXPECT_EQ(usableProcessors(each.affinity, source), each.expected) << each.name;
    }
}

TEST(UsableProcessors, ThisProcessCountsNoMoreThanItsAffinity)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    ASSERT_EQ(::sched_getaffinity(0, sizeof(set), &set), 0);
    const Poco::UInt32 usable = getUsableProcessors();
    // The live count lies between one and the number of processors in the affinity mask, and
    // within getNumberOfProcessors.
    EXPECT_GE(usable, 1u);
    EXPECT_LE(usable, static_cast<Poco::UInt32>(CPU_COUNT(&set)));
    EXPECT_LE(usable, getNumberOfProcessors());
}
