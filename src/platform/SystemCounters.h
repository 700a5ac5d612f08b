#pragma once

// The machine's processor and memory counters and the process's own figures,
// read from /proc and the C library. Every /proc text passes through a text
// source that tests can replace with fixture texts.

#include <Poco/Types.h>

#include <functional>
#include <string>

namespace Quarn::Platform
{
// The whole text of a file below /proc by its path ("/proc/stat"); empty when
// the file cannot be read.
using ProcTextSource = std::function<std::string(const std::string& path)>;

inline constexpr const char* kProcStatPath = "/proc/stat";
inline constexpr const char* kProcMeminfoPath = "/proc/meminfo";
inline constexpr const char* kProcSelfStatusPath = "/proc/self/status";

// Reads the real file.
std::string readProcFile(const std::string& path);

// The processor time of the whole machine since boot, in clock ticks, from the
// "cpu" line of /proc/stat: idle counts idle and I/O wait, total every column
// up to steal. Both 0 when the line is missing.
struct ProcessorTimes
{
    Poco::UInt64 idle = 0;
    Poco::UInt64 total = 0;
};
ProcessorTimes readProcessorTimes(const ProcTextSource& source);

// The machine's memory in bytes from /proc/meminfo. Without "MemAvailable"
// (older kernels) the available memory is MemFree + Buffers + Cached.
struct MemoryFigures
{
    Poco::UInt64 physicalTotal = 0;
    Poco::UInt64 physicalAvailable = 0;
    Poco::UInt64 swapTotal = 0;
    Poco::UInt64 swapFree = 0;
};
MemoryFigures readMemoryFigures(const ProcTextSource& source);

// The process's memory in bytes from /proc/self/status: private = RssAnon +
// VmSwap (its own pages, resident or swapped), working set = VmRSS.
struct ProcessMemory
{
    Poco::UInt64 privateBytes = 0;
    Poco::UInt64 workingSetBytes = 0;
};
ProcessMemory readProcessMemory(const ProcTextSource& source);

// The process's kernel and user times (getrusage), in 100-ns units.
struct ProcessTimes
{
    Poco::UInt64 kernel = 0;
    Poco::UInt64 user = 0;
};
ProcessTimes readProcessTimes();

// The wall-clock time in 100-ns units.
Poco::UInt64 readSystemTime();

// The number of processors online (sysconf), at least 1.
Poco::UInt32 getNumberOfProcessors();
} // namespace Quarn::Platform
