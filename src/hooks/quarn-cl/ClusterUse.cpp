/*
 * Counts where a run's sources were built with atomic counters any thread may bump, gives at most
 * one machine-failure notice per run through an atomic flag, and derives a one-line reason from a
 * compiler report; reset() starts a run.
 */
#include "hooks/quarn-cl/ClusterUse.h"

#include "hooks/quarn-cl/HookTexts.h"
#include "utils/Build/CompilerOutput.h"
#include "utils/Logging.h"

#include <Poco/Format.h>
#include <Poco/Path.h>

#include <sstream>

namespace Quarn::Hook
{
namespace
{
// Longer reasons are cut: the notice stays one readable line.
constexpr std::size_t kReasonBytes = 400;

std::string withoutLineEnd(std::string line)
{
    // Trailing spaces go too, not only CR and LF.
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' '))
        line.pop_back();
    return line;
}

// Cut at a UTF-8 sequence's start, never inside one.
std::string cut(std::string text)
{
    if (text.size() <= kReasonBytes)
        return text;
    std::size_t end = kReasonBytes;
    // Example: when byte 400 is a continuation byte (10xxxxxx), end steps back to its lead byte,
    // dropping the whole character; the result with "..." is at most 403 bytes.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    text.resize(end);
    return text + "...";
}
} // namespace

void ClusterUse::reset()
{
    builtByCluster = 0;
    servedFromCache = 0;
    hereAfterFailure = 0;
    noticeGiven = false;
}

void ClusterUse::builtThroughCluster(bool cacheHit)
{
    ++(cacheHit ? servedFromCache : builtByCluster);
}

void ClusterUse::builtHereAfterFailure()
{
    ++hereAfterFailure;
}

void ClusterUse::machineFailed(const std::string& source, const std::string& reason)
{
    // exchange lets exactly one caller per run, across threads, log the notice.
    if (noticeGiven.exchange(true))
        return;
    QUARN_LOG_WARNING(Texts::CLUSTER_FAILED_HERE, source, reason);
}

ClusterUse::Counts ClusterUse::counts() const
{
    return {builtByCluster.load(), servedFromCache.load(), hereAfterFailure.load()};
}

std::string ClusterUse::reasonOf(const std::string& report, const std::string& sourceName, int exitCode)
{
    const std::string name = Poco::Path(sourceName).getFileName();
    std::istringstream lines(report);
    std::string firstOther;
    for (std::string line; std::getline(lines, line);)
    {
        line = withoutLineEnd(line);
        // Lines that only name the source, as the compiler prints it, are skipped.
        if (line.empty() || line == name || line == sourceName)
            continue;
        if (Utils::Build::CompilerOutput::hasErrorLine(line))
            return cut(line);
        if (firstOther.empty())
            firstOther = line;
    }
    if (!firstOther.empty())
        return cut(firstOther);
    // Reached when the report holds only blank lines or lines naming the source.
    return Poco::format(std::string(Texts::REASON_COMPILE_FAILED), exitCode);
}
} // namespace Quarn::Hook
