/*
 * Parses /proc texts fetched through a ProcTextSource into machine processor and memory counters
 * and the process's memory, and reads process times, wall-clock time and the processor count from
 * the C library. The /proc readers take their text only from the source they are given, so a test
 * can pass fixture strings while readProcFile supplies the real files. A number that does not
 * parse and a field that is missing both become 0 rather than an error.
 */
#include "platform/SystemCounters.h"

#include <Poco/NumberParser.h>
#include <Poco/StringTokenizer.h>
#include <Poco/Timestamp.h>

#include <fstream>
#include <map>
#include <sstream>
#include <sys/resource.h>
#include <unistd.h>

namespace Quarn::Platform
{
namespace
{
// The meminfo and status fields are given in kB, so each one is multiplied by 1024 to get bytes.
constexpr Poco::UInt64 kBytesPerKilobyte = 1024;
// The columns of the "cpu" line: user nice system idle iowait irq softirq steal.
constexpr size_t kProcessorColumns = 8;
// Zero-based positions among the values after the "cpu" label: idle is the fourth value and iowait
// the fifth.
constexpr size_t kIdleColumn = 3;
constexpr size_t kIoWaitColumn = 4;

// Any text that is not an unsigned 64-bit number, including an empty one, counts as 0.
Poco::UInt64 parseNumber(const std::string& text)
{
    Poco::UInt64 value = 0;
    return Poco::NumberParser::tryParseUnsigned64(text, value) ? value : 0;
}

// "Name:   1234 kB" lines by name, in bytes.
std::map<std::string, Poco::UInt64> readKilobyteFields(const std::string& text)
{
    std::map<std::string, Poco::UInt64> fields;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line))
    {
        const size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        // Only the first token after the first colon is used, so "MemTotal:  16 kB" gives 16 *
        // 1024 = 16384 bytes; a line without a colon is skipped.
        Poco::StringTokenizer value(line.substr(colon + 1), " \t",
                                    Poco::StringTokenizer::TOK_IGNORE_EMPTY |
                                        Poco::StringTokenizer::TOK_TRIM);
        if (value.count() >= 1)
            fields[line.substr(0, colon)] = parseNumber(value[0]) * kBytesPerKilobyte;
    }
    return fields;
}

Poco::UInt64 field(const std::map<std::string, Poco::UInt64>& fields, const std::string& name)
{
    auto found = fields.find(name);
    // A field the text did not contain counts as 0.
    return found == fields.end() ? 0 : found->second;
}

Poco::UInt64 toHundredNanoseconds(const timeval& time)
{
    // For example, 2 s and 500 us give 2 * 10000000 + 500 * 10 = 20005000 hundred-nanosecond
    // units.
    return static_cast<Poco::UInt64>(time.tv_sec) * 10000000ULL +
           static_cast<Poco::UInt64>(time.tv_usec) * 10ULL;
}
} // namespace

std::string readProcFile(const std::string& path)
{
    std::ifstream file(path);
    std::ostringstream text;
    // If the file does not open, nothing is copied and the result is an empty string.
    text << file.rdbuf();
    return text.str();
}

ProcessorTimes readProcessorTimes(const ProcTextSource& source)
{
    ProcessorTimes times;
    std::istringstream lines(source(kProcStatPath));
    std::string line;
    while (std::getline(lines, line))
    {
        Poco::StringTokenizer columns(line, " \t", Poco::StringTokenizer::TOK_IGNORE_EMPTY);
        // The first token must be exactly "cpu", so the per-core lines "cpu0", "cpu1" and so on
        // are skipped.
        if (columns.count() == 0 || columns[0] != "cpu")
            continue;
        // Columns 1 to 8 run from user to steal; any later columns are not added.
        for (size_t index = 1; index < columns.count() && index <= kProcessorColumns; ++index)
        {
            const Poco::UInt64 ticks = parseNumber(columns[index]);
            times.total += ticks;
            if (index - 1 == kIdleColumn || index - 1 == kIoWaitColumn)
                times.idle += ticks;
        }
        // Only the first matching line is summed.
        break;
    }
    return times;
}

MemoryFigures readMemoryFigures(const ProcTextSource& source)
{
    const auto fields = readKilobyteFields(source(kProcMeminfoPath));
    MemoryFigures figures;
    figures.physicalTotal = field(fields, "MemTotal");
    // With no MemAvailable line, the fallback adds MemFree, Buffers and Cached.
    figures.physicalAvailable =
        fields.count("MemAvailable") != 0
            ? field(fields, "MemAvailable")
            : field(fields, "MemFree") + field(fields, "Buffers") + field(fields, "Cached");
    figures.swapTotal = field(fields, "SwapTotal");
    figures.swapFree = field(fields, "SwapFree");
    return figures;
}

ProcessMemory readProcessMemory(const ProcTextSource& source)
{
    const auto fields = readKilobyteFields(source(kProcSelfStatusPath));
    ProcessMemory memory;
    memory.privateBytes = field(fields, "RssAnon") + field(fields, "VmSwap");
    memory.workingSetBytes = field(fields, "VmRSS");
    return memory;
}

ProcessTimes readProcessTimes()
{
    rusage usage{};
    ProcessTimes times;
    // If getrusage fails, both times stay 0.
    if (::getrusage(RUSAGE_SELF, &usage) == 0)
    {
        times.kernel = toHundredNanoseconds(usage.ru_stime);
        times.user = toHundredNanoseconds(usage.ru_utime);
    }
    return times;
}

Poco::UInt64 readSystemTime()
{
    // Microseconds since the Unix epoch times 10 give 100-ns units.
    return static_cast<Poco::UInt64>(Poco::Timestamp().epochMicroseconds()) * 10ULL;
}

Poco::UInt32 getNumberOfProcessors()
{
    const long count = ::sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf gives -1 on error; any count below 1 is reported as 1.
    return count < 1 ? 1u : static_cast<Poco::UInt32>(count);
}
} // namespace Quarn::Platform
