/*
 * Checks the readers of processor times and process memory on fixed text fed through a
 * ProcTextSource, then checks that the live sources give nonzero figures.
 */
#include "platform/SystemCounters.h"

#include <gtest/gtest.h>

#include <string>

using namespace Quarn::Platform;

namespace
{
// Answers the text only for the given path and an empty string for any other path, so a reader
// that asks for another file sees it empty.
ProcTextSource fixture(const std::string& path, const std::string& text)
{
    return [path, text](const std::string& asked) { return asked == path ? text : std::string(); };
}
} // namespace

TEST(SystemCounters, ProcessorTimesComeFromTheMachineLineOnly)
{
    // Idle is the fourth and fifth figures (4 + 5) and total the first eight (1 to 8 make 36); the
    // cpu0 line, a text with no "cpu " line and an empty text add nothing, and "x" counts for
    // nothing in 10 + 10 + 70 = 90.
    const struct
    {
        const char* text;
        Poco::UInt64 idle, total;
    } cases[] = {
        {"cpu  1 2 3 4 5 6 7 8 9 10\ncpu0 100 100 100 100 100 100 100 100 0 0\n", 4 + 5, 36},
        {"cpu0 1 1 1 1\n", 0, 0},
        {"", 0, 0},
        {"cpu  10 x 10 70\n", 70, 90},
    };
    for (const auto& c : cases)
    {
        const ProcessorTimes times = readProcessorTimes(fixture(kProcStatPath, c.text));
        EXPECT_EQ(times.idle, c.idle) << c.text;
        EXPECT_EQ(times.total, c.total) << c.text;
    }
}

TEST(SystemCounters, ProcessMemoryIsItsOwnPagesAndItsResidentSet)
{
    const ProcessMemory memory = readProcessMemory(
        fixture(kProcSelfStatusPath,
                "Name:\tquarn-agent\nVmRSS:\t    3000 kB\nRssAnon:\t    2000 kB\nVmSwap:\t  500 kB\n"));
    // RssAnon 2000 kB plus VmSwap 500 kB, each kB being 1024 bytes.
    EXPECT_EQ(memory.privateBytes, 2500u * 1024);
    EXPECT_EQ(memory.workingSetBytes, 3000u * 1024);
    EXPECT_EQ(readProcessMemory(fixture(kProcSelfStatusPath, "")).workingSetBytes, 0u);
}

TEST(SystemCounters, TheRealSourcesAnswer)
{
    EXPECT_GT(readProcessorTimes(readProcFile).total, 0u);
    EXPECT_GT(readMemoryFigures(readProcFile).physicalTotal, 0u);
    EXPECT_GT(readProcessMemory(readProcFile).workingSetBytes, 0u);
    EXPECT_GE(getNumberOfProcessors(), 1u);
    EXPECT_GT(readSystemTime(), 0u);
    EXPECT_EQ(readProcFile("/proc/no-such-file"), "");
}
