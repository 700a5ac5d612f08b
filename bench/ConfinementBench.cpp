// The cost of confining a compile, as an agent confines the compiles it runs
// for other agents (bench/confinement-bench.sh prepares the inputs):
//
//   ConfinementBench <cl.exe> <folder of pre-processed *.i files> [<runs>]
//
// 1. The set-up: /bin/true started 300 times plain and 300 times confined
//    (alternating); the median of each, and the median time to prepare the
//    rules in the launching process. The rest of the difference is spent in the
//    child (the limits, the filter, the rules) and in its exec.
// 2. The compiles: every file compiled by cl.exe (/c /O2 /EHsc /std:c++17 /X),
//    4 at a time, once plain and once confined, <runs> times (default 3),
//    taking turns at going first; the median of the wall times of each and the
//    cost as a share of the plain build (target: at most 2 %).
// Not run by CI.

#include "platform/Process.h"
#include "platform/ProcessConfinement.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>
#include <Poco/Path.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using namespace Quarn::Platform;

namespace
{
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

std::string folderOf(const std::string& path)
{
    return Poco::Path(path).parent().toString();
}

// What the agent allows one compile of the input.
ConfinementRules rulesFor(const std::string& clExe, const std::string& input, const std::string& output)
{
    ConfinementRules rules;
    rules.readable = ProcessConfinement::systemReadable();
    rules.readable.push_back(folderOf(clExe));
    char resolved[PATH_MAX];
    if (::realpath(clExe.c_str(), resolved) != nullptr)
        rules.readable.push_back(folderOf(resolved));
    rules.readable.push_back(input);
    rules.writable.push_back(folderOf(output));
    rules.cpuSeconds = 600;
    rules.memoryBytes = 4096ull << 20;
    return rules;
}

void measureSetUp()
{
    const int launches = 300;
    std::vector<double> plain;
    std::vector<double> confined;
    std::vector<double> prepared;
    const ConfinementRules rules = rulesFor("/bin/true", "/etc/hostname", "/tmp/x");
    for (int round = 0; round < launches; ++round)
    {
        ProcessOptions options;
        auto start = Clock::now();
        runProcess("/bin/true", {}, options);
        plain.push_back(secondsSince(start));
        options.confinement = rules;
        start = Clock::now();
        runProcess("/bin/true", {}, options);
        confined.push_back(secondsSince(start));
        start = Clock::now();
        {
            ProcessConfinement preparedRules(rules);
        }
        prepared.push_back(secondsSince(start));
    }
    std::printf("launch of /bin/true: plain %.3f ms, confined %.3f ms (median of %d); preparing the rules "
                "%.3f ms\n",
                median(plain) * 1000, median(confined) * 1000, launches, median(prepared) * 1000);
    std::printf("set-up cost per launch: %.3f ms\n", (median(confined) - median(plain)) * 1000);
}

// Compiles every input, 4 at a time; the wall time.
double compileAll(const std::string& clExe, const std::vector<std::string>& inputs, const std::string& out,
                  bool confined)
{
    std::atomic<size_t> next{0};
    std::atomic<int> failures{0};
    const auto start = Clock::now();
    std::vector<std::thread> workers;
    for (int worker = 0; worker < 4; ++worker)
        workers.emplace_back(
            [&]
            {
                for (size_t index = next++; index < inputs.size(); index = next++)
                {
                    const std::string object = out + "/" + std::to_string(index) + ".obj";
                    ProcessOptions options;
                    if (confined)
                        options.confinement = rulesFor(clExe, inputs[index], object);
                    const ProcessResult result = runProcess(
                        clExe,
                        {"/c", "/nologo", "/O2", "/EHsc", "/std:c++17", "/X", "/Fo" + object, inputs[index]},
                        options);
                    if (result.exitCode != 0)
                    {
                        ++failures;
                        std::fprintf(stderr, "%s failed: %s\n", inputs[index].c_str(), result.output.c_str());
                    }
                }
            });
    for (std::thread& worker : workers)
        worker.join();
    if (failures != 0)
        std::exit(1);
    return secondsSince(start);
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
    {
        std::fprintf(stderr, "usage: %s <cl.exe> <folder of .i files> [<runs>]\n", argv[0]);
        return 2;
    }
    if (const auto reason = ProcessConfinement::unavailableReason())
    {
        std::fprintf(stderr, "no confinement here: %s\n", reason->c_str());
        return 1;
    }
    const std::string clExe = argv[1];
    const int runs = argc > 3 ? std::atoi(argv[3]) : 3;
    std::vector<std::string> inputs;
    for (Poco::DirectoryIterator it{std::string(argv[2])}, end; it != end; ++it)
        if (it.path().getExtension() == "i")
            inputs.push_back(it.path().toString());
    std::sort(inputs.begin(), inputs.end());
    const std::string out = std::string(argv[2]) + "/obj";
    Poco::File(out).createDirectories();

    measureSetUp();
    std::vector<double> plain;
    std::vector<double> confined;
    for (int run = 0; run < runs; ++run)
    {
        for (const bool confine : {run % 2 == 1, run % 2 == 0})
        {
            const double seconds = compileAll(clExe, inputs, out, confine);
            (confine ? confined : plain).push_back(seconds);
            std::printf("run %d %s: %.2f s\n", run + 1, confine ? "confined" : "plain", seconds);
            std::fflush(stdout);
        }
    }
    const double plainMedian = median(plain);
    const double confinedMedian = median(confined);
    std::printf("%zu compiles, 4 at a time: plain %.2f s, confined %.2f s (medians of %d); cost %.2f %% "
                "(target: at most 2 %%)\n",
                inputs.size(), plainMedian, confinedMedian, runs,
                (confinedMedian - plainMedian) / plainMedian * 100);
    return 0;
}
