/*
 * Tests MachineStatsWindows against /proc texts served from a map, then once against the live
 * machine. Processor load comes from the change of the aggregate /proc/stat counters between two
 * samples, memory from /proc/meminfo, and a static percentage helper clamps every share. The
 * constructor that takes a text source and a core count already takes a first sample, since memory
 * figures read right after it are checked; update() takes the next one.
 */
#include "utils/MachineStatsWindows.h"
#include "platform/UsableProcessors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>

using Quarn::Utils::MachineStats;
using Quarn::Utils::MachineStatsWindows;

namespace
{
// /proc texts that a test changes between two samples.
struct FixtureProc
{
    // Keyed by path; a path not in the map reads as an empty string.
    std::map<std::string, std::string> files;

    Quarn::Platform::ProcTextSource source()
    {
        return [this](const std::string& path)
        {
            auto found = files.find(path);
            return found == files.end() ? std::string() : found->second;
        };
    }
    void setCpu(unsigned long long user, unsigned long long system, unsigned long long idle,
                unsigned long long iowait)
    {
        // Fields run user, nice 0, system, idle, iowait, then zeros; the cpu0 line has other
        // values, and the expected loads follow from the aggregate line alone.
        files["/proc/stat"] = "cpu  " + std::to_string(user) + " 0 " + std::to_string(system) + " " +
                              std::to_string(idle) + " " + std::to_string(iowait) +
                              " 0 0 0 0 0\ncpu0 1 2 3 4 5 6 7 8 0 0\nintr 12345\n";
    }
};

const std::string kMeminfoWithSwap = "MemTotal:       16000000 kB\n"
                                     "MemFree:         2000000 kB\n"
                                     "MemAvailable:    4000000 kB\n"
                                     "Buffers:          100000 kB\n"
                                     "Cached:          1900000 kB\n"
                                     "SwapTotal:       4000000 kB\n"
                                     "SwapFree:        3000000 kB\n";
} // namespace

TEST(MachineStatsWindows, ProcessorLoadIsTheBusyShareOfTheTicksSinceThePreviousUpdate)
{
    struct Case
    {
        const char* name;
        unsigned long long user, system, idle, iowait; // the second sample; the first is 100/100/800/0
        double expected;
    };
    // From the first sample 100/100/800/0, the first case adds 100 user and 50 system (150 busy)
    // against 200 idle and 50 iowait (250 idle): 150 of 400 ticks is 37.5. A counter lower than
    // before gives 0.
    const Case cases[] = {
        {"busy and idle ticks", 200, 150, 1000, 50, 37.5},
        {"all idle", 100, 100, 1800, 0, 0.0},
        {"all busy", 600, 600, 800, 0, 100.0},
        {"I/O wait counts as idle", 100, 100, 800, 400, 0.0},
        {"no tick between the samples", 100, 100, 800, 0, 0.0},
        {"a counter that went backwards", 50, 50, 400, 0, 0.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        FixtureProc proc;
        proc.setCpu(100, 100, 800, 0);
        // 8 is the logical core count handed in; no sample has been compared yet, so load is 0.
        MachineStatsWindows stats(proc.source(), 8);
        EXPECT_EQ(stats.getMachineStats().cpu_percentage, 0.0) << "the first sample has nothing to compare";
        proc.setCpu(c.user, c.system, c.idle, c.iowait);
        stats.update();
        EXPECT_DOUBLE_EQ(stats.getMachineStats().cpu_percentage, c.expected);
    }
}

TEST(MachineStatsWindows, MemoryIsPhysicalAndPhysicalPlusSwapInBytesAndPercent)
{
    struct Case
    {
        const char* name;
        std::string meminfo;
        Poco::UInt64 physicalTotal, physicalInUse, virtualTotal, virtualInUse;
        double physicalPercent, virtualPercent;
    };
    // /proc/meminfo gives kB, so each figure is multiplied by 1024 for bytes.
    const Poco::UInt64 k = 1024;
    // With swap, 16,000,000 total less 4,000,000 available is 12,000,000 in use (75%); adding swap
    // gives 20,000,000 total and 1,000,000 more in use, 13,000,000 (65%). Without MemAvailable,
    // 100 free, 100 buffers and 300 cached leave 500 of 1000 in use.
    const Case cases[] = {
        {"with swap", kMeminfoWithSwap, 16000000 * k, 12000000 * k, 20000000 * k, 13000000 * k, 75.0, 65.0},
        {"no MemAvailable: free, buffers and cache are available",
         "MemTotal: 1000 kB\nMemFree: 100 kB\nBuffers: 100 kB\nCached: 300 kB\nSwapTotal: 0 kB\nSwapFree: 0 "
         "kB\n",
         1000 * k, 500 * k, 1000 * k, 500 * k, 50.0, 50.0},
        {"no swap lines", "MemTotal: 1000 kB\nMemAvailable: 750 kB\n", 1000 * k, 250 * k, 1000 * k, 250 * k,
         25.0, 25.0},
        {"nothing readable", "", 0, 0, 0, 0, 0.0, 0.0},
        {"more available than total", "MemTotal: 1000 kB\nMemAvailable: 2000 kB\n", 1000 * k, 0, 1000 * k, 0,
         0.0, 0.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        FixtureProc proc;
        proc.files["/proc/meminfo"] = c.meminfo;
        MachineStatsWindows stats(proc.source(), 4);
        const MachineStats figures = stats.getMachineStats();
        EXPECT_EQ(figures.physical_memory_total_bytes, c.physicalTotal);
        EXPECT_EQ(figures.physical_memory_in_use_bytes, c.physicalInUse);
        EXPECT_EQ(figures.virtual_memory_total_bytes, c.virtualTotal);
        EXPECT_EQ(figures.virtual_memory_in_use_bytes, c.virtualInUse);
        EXPECT_DOUBLE_EQ(figures.physical_memory_in_use_percentage, c.physicalPercent);
        EXPECT_DOUBLE_EQ(figures.virtual_memory_in_use_percentage, c.virtualPercent);
        EXPECT_EQ(figures.number_logical_cores, 4);
    }
}

TEST(MachineStatsWindows, PercentagesAreClampedAndNeverNaN)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct
    {
        double part, whole, expected;
    } cases[] = {{1, 4, 25}, {0, 0, 0}, {5, 0, 0}, {8, 4, 100}, {-1, 4, 0}, {nan, 4, 0}, {inf, inf, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(MachineStatsWindows::percentage(c.part, c.whole), c.expected)
            << c.part << " of " << c.whole;
}

TEST(MachineStatsWindows, ALiveSampleLiesWithinRangeAndCountsTheProcessors)
{
    // The default constructor reads the live system and becomes what instance() returns.
    MachineStatsWindows stats;
    EXPECT_EQ(&MachineStatsWindows::instance(), &stats);
    stats.update();
    const MachineStats figures = stats.getMachineStats();
    for (double percent : {figures.cpu_percentage, figures.physical_memory_in_use_percentage,
                           figures.virtual_memory_in_use_percentage})
    {
        EXPECT_GE(percent, 0.0);
        EXPECT_LE(percent, 100.0);
    }
    EXPECT_GT(figures.physical_memory_total_bytes, 0u);
    // The virtual figure adds swap to physical memory, so it is never below it.
    EXPECT_GE(figures.virtual_memory_total_bytes, figures.physical_memory_total_bytes);
    EXPECT_EQ(figures.number_logical_cores, Quarn::Platform::getUsableProcessors());

    // Process figures are only filled by updateProcessStats, not by update().
    EXPECT_EQ(stats.getProcessStats().workingSetBytes, 0u) << "process figures stay 0 until asked for";
    stats.updateProcessStats();
    const MachineStatsWindows::ProcessStats process = stats.getProcessStats();
    EXPECT_GT(process.workingSetBytes, 0u);
    EXPECT_GE(process.cpuPercentage, 0.0);
    EXPECT_LE(process.cpuPercentage, 100.0);
}
