#pragma once

// The load of the build machine for the agent's status messages: the whole
// machine's processor load since the previous update, its physical and virtual
// memory (virtual = physical + swap) and its number of logical processors. It
// also keeps the processor load and memory of the agent's own process. A
// process-wide singleton, created on first use and kept to the end.
//
// Every percentage lies in 0..100: a zero denominator gives 0, NaN gives 0, and
// the result is clamped.

#include "platform/SystemCounters.h"
#include "utils/Build/MachineStats.h"

#include <Poco/Mutex.h>
#include <Poco/Types.h>

namespace Quarn::Utils
{
class MachineStatsWindows
{
public:
    // The agent process's own figures; zero until updateProcessStats.
    struct ProcessStats
    {
        double cpuPercentage = 0.0;
        Poco::UInt64 privateBytes = 0;
        Poco::UInt64 workingSetBytes = 0;
    };

    // The singleton; the first call creates it from the real counters.
    static MachineStatsWindows& instance();

    // Takes the first processor sample and the first figures, and makes itself
    // the instance. Tests give fixture texts and a processor count.
    explicit MachineStatsWindows(Platform::ProcTextSource source = Platform::readProcFile,
                                 Poco::UInt32 processorCount = 0);
    MachineStatsWindows(const MachineStatsWindows&) = delete;
    MachineStatsWindows& operator=(const MachineStatsWindows&) = delete;
    virtual ~MachineStatsWindows();

    // Refreshes the machine's figures: the processor load over the time since
    // the previous update, the memory and the core count.
    virtual void update();
    virtual ProcessStats getProcessStats();
    virtual MachineStats getMachineStats();
    // Refreshes the process's figures: memory, then its processor load since
    // the previous call (or the construction).
    virtual void updateProcessStats();

    // A percentage of part in whole, in 0..100; 0 for a zero whole or NaN.
    static double percentage(double part, double whole);

protected:
    virtual void initialize();
    virtual void openCpuQuery();
    virtual void readProcessorCount();
    virtual void initProcessTimes();
    virtual void readProcessMemory();
    virtual void readProcessCpu();
    virtual void updateSystemStats();
    virtual void readSystemMemory();
    virtual void readCpuLoad();
    virtual void updateNumberLogicalCores();

private:
    Platform::ProcTextSource source;
    Poco::UInt64 lastSystemTime = 0;
    Poco::UInt64 lastKernelTime = 0;
    Poco::UInt64 lastUserTime = 0;
    Poco::UInt32 numberOfProcessors = 0;
    Poco::UInt32 processorCount = 0;
    // The machine's processor times at the previous collection.
    Platform::ProcessorTimes lastProcessorTimes;
    ProcessStats processStats;
    MachineStats machineStats;
    Poco::FastMutex processMutex;
    Poco::FastMutex systemMutex;
};
} // namespace Quarn::Utils
