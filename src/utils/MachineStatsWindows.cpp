/*
 * Keeps the previous counter samples and turns the change since then into load percentages.
 * systemMutex guards the machine's figures and its previous processor times; processMutex guards
 * the process's figures and previous times. The getters copy under the same lock. The constructor
 * registers the object as the instance first and then takes the baseline samples, so the first
 * update measures from construction.
 */
#include "utils/MachineStatsWindows.h"

#include "platform/UsableProcessors.h"
#include "utils/LockedField.h"

#include <Poco/Bugcheck.h>

#include <algorithm>
#include <atomic>
#include <cmath>

namespace Quarn::Utils
{
namespace
{
// Each constructor sets this; a destructor clears it only while it still points to that object.
std::atomic<MachineStatsWindows*> statsInstance{nullptr};
constexpr Poco::UInt32 kLowSixteenBits = 0xFFFF;
} // namespace

MachineStatsWindows& MachineStatsWindows::instance()
{
    // The constructor stores itself into statsInstance; the object made here is not deleted by
    // this code.
    if (statsInstance.load() == nullptr)
        new MachineStatsWindows();
    MachineStatsWindows* stats = statsInstance.load();
    // Should that store not have happened, POCO's null-pointer bugcheck is raised instead of
    // returning a null reference.
    if (stats == nullptr)
        Poco::Bugcheck::nullPointer("_pInstance", __FILE__, __LINE__);
    return *stats;
}

MachineStatsWindows::MachineStatsWindows(Platform::ProcTextSource textSource, Poco::UInt32 processors)
    : source(std::move(textSource)), processorCount(processors)
{
    statsInstance.store(this);
    initialize();
    initProcessTimes();
    updateSystemStats();
}

MachineStatsWindows::~MachineStatsWindows()
{
    MachineStatsWindows* self = this;
    statsInstance.compare_exchange_strong(self, nullptr);
}

// Part 30 of 120 gives 25; part 150 of 100 is clamped to 100.
double MachineStatsWindows::percentage(double part, double whole)
{
    if (whole == 0.0)
        return 0.0;
    const double value = part / whole * 100.0;
    if (std::isnan(value))
        return 0.0;
    return std::clamp(value, 0.0, 100.0);
}

void MachineStatsWindows::initialize()
{
    openCpuQuery();
    readProcessorCount();
}

void MachineStatsWindows::openCpuQuery()
{
    Poco::FastMutex::ScopedLock lock(systemMutex);
    lastProcessorTimes = Platform::readProcessorTimes(source);
}

void MachineStatsWindows::readProcessorCount()
{
    // Zero means no count was given, so the usable processors are read.
    if (processorCount == 0)
        processorCount = static_cast<Poco::UInt32>(Platform::getUsableProcessors());
}

void MachineStatsWindows::initProcessTimes()
{
    Poco::FastMutex::ScopedLock lock(processMutex);
    numberOfProcessors = Platform::getNumberOfProcessors();
    lastSystemTime = Platform::readSystemTime();
    const Platform::ProcessTimes times = Platform::readProcessTimes();
    lastKernelTime = times.kernel;
    lastUserTime = times.user;
}

void MachineStatsWindows::update()
{
    updateSystemStats();
}

MachineStatsWindows::ProcessStats MachineStatsWindows::getProcessStats()
{
    return readLocked(processMutex, processStats);
}

MachineStats MachineStatsWindows::getMachineStats()
{
    return readLocked(systemMutex, machineStats);
}

void MachineStatsWindows::updateProcessStats()
{
    readProcessMemory();
    readProcessCpu();
}

void MachineStatsWindows::readProcessMemory()
{
    // The counters are read outside the lock; only storing the figures takes it.
    const Platform::ProcessMemory memory = Platform::readProcessMemory(source);
    Poco::FastMutex::ScopedLock lock(processMutex);
    processStats.privateBytes = memory.privateBytes;
    processStats.workingSetBytes = memory.workingSetBytes;
}

void MachineStatsWindows::readProcessCpu()
{
    Poco::FastMutex::ScopedLock lock(processMutex);
    // The clock and the process times are read together under the lock, so the stored baseline
    // matches the next delta.
    const Poco::UInt64 now = Platform::readSystemTime();
    const Platform::ProcessTimes times = Platform::readProcessTimes();
    const double used =
        static_cast<double>(times.kernel + times.user) - static_cast<double>(lastKernelTime + lastUserTime);
    const double elapsed = static_cast<double>(now) - static_cast<double>(lastSystemTime);
    // The whole is elapsed time times processors: 200 units used over 100 elapsed on 4 processors
    // gives 200 / 400 = 50%. A processor count of zero counts as one.
    processStats.cpuPercentage = percentage(used, elapsed * std::max<Poco::UInt32>(numberOfProcessors, 1));
    lastSystemTime = now;
    lastKernelTime = times.kernel;
    lastUserTime = times.user;
}

void MachineStatsWindows::updateSystemStats()
{
    readCpuLoad();
    readSystemMemory();
    updateNumberLogicalCores();
}

void MachineStatsWindows::readCpuLoad()
{
    Poco::FastMutex::ScopedLock lock(systemMutex);
    const Platform::ProcessorTimes now = Platform::readProcessorTimes(source);
    // A counter that went backwards (a fixture, a hot-plugged processor) gives 0.
    const double total = static_cast<double>(now.total) - static_cast<double>(lastProcessorTimes.total);
    const double idle = static_cast<double>(now.idle) - static_cast<double>(lastProcessorTimes.idle);
    // A total change of 1000 with 250 idle gives 75%.
    machineStats.cpu_percentage = total <= 0.0 ? 0.0 : percentage(total - idle, total);
    lastProcessorTimes = now;
}

void MachineStatsWindows::readSystemMemory()
{
    const Platform::MemoryFigures memory = Platform::readMemoryFigures(source);
    Poco::FastMutex::ScopedLock lock(systemMutex);
    // Available memory is capped at the total, so the in-use figure never goes below zero: 16 GiB
    // total with 4 available gives 12 in use.
    const Poco::UInt64 physicalInUse =
        memory.physicalTotal - std::min(memory.physicalAvailable, memory.physicalTotal);
    const Poco::UInt64 swapInUse = memory.swapTotal - std::min(memory.swapFree, memory.swapTotal);
    machineStats.physical_memory_total_bytes = memory.physicalTotal;
    machineStats.physical_memory_in_use_bytes = physicalInUse;
    machineStats.physical_memory_in_use_percentage =
        percentage(static_cast<double>(physicalInUse), static_cast<double>(memory.physicalTotal));
    // The virtual figures add swap to physical memory.
    machineStats.virtual_memory_total_bytes = memory.physicalTotal + memory.swapTotal;
    machineStats.virtual_memory_in_use_bytes = physicalInUse + swapInUse;
    machineStats.virtual_memory_in_use_percentage =
        percentage(static_cast<double>(physicalInUse + swapInUse),
                   static_cast<double>(memory.physicalTotal + memory.swapTotal));
}

void MachineStatsWindows::updateNumberLogicalCores()
{
    Poco::FastMutex::ScopedLock lock(systemMutex);
    // Only the low sixteen bits are kept, to fit the 16-bit field.
    machineStats.number_logical_cores = static_cast<Poco::UInt16>(processorCount & kLowSixteenBits);
}
} // namespace Quarn::Utils
