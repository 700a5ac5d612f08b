/*
 * Keeps a smoothed bytes-per-second figure for compiles on this machine and one per other agent,
 * all under one mutex taken as a leaf in the lock order. noteTransfer and noteCompile fold each
 * measurement in through follow. rates copies out only the figures that isFresh accepts at the
 * caller's time.
 */
#include "agent/HandOverCosts.h"

#include "utils/LockOrder.h"

#include <algorithm>

namespace Quarn::Agent
{
using Utils::LockOrder;

bool HandOverCosts::noteTransfer(const std::string& agentUuid, Poco::UInt64 bytes, double seconds,
                                 const Poco::Timestamp& now, bool gaveUp)
{
    // An empty uuid or zero bytes records nothing and reports no first figure, so no zero rate
    // ever enters a figure.
    if (agentUuid.empty() || bytes == 0)
        return false;
    LockOrder lockOrder(LockOrder::Leaf);
    std::lock_guard<std::mutex> lock(mutex);
    auto known = transfers.find(agentUuid);
    if (known == transfers.end())
    {
        // A new agent beyond kMaxAgents is dropped and not reported as first, while known agents
        // keep being updated.
        if (transfers.size() >= kMaxAgents)
            return false;
        known = transfers.emplace(agentUuid, Figure()).first;
    }
    // Judged before the update, so a stale figure counts as first again and a once-slow agent is
    // reported anew.
    const bool first = known->second.bytesPerSecond <= 0.0 || !isFresh(known->second, now);
    if (gaveUp)
        known->second.bytesPerSecond = 0.0;
    follow(known->second, bytes, seconds, now);
    return first || gaveUp;
}

void HandOverCosts::noteCompile(Poco::UInt64 bytes, double seconds, const Poco::Timestamp& now)
{
    if (bytes == 0)
        return;
    LockOrder lockOrder(LockOrder::Leaf);
    std::lock_guard<std::mutex> lock(mutex);
    follow(compile, bytes, seconds, now);
}

Utils::Messages::HandOverRates HandOverCosts::rates(const Poco::Timestamp& now) const
{
    Utils::Messages::HandOverRates fresh;
    LockOrder lockOrder(LockOrder::Leaf);
    std::lock_guard<std::mutex> lock(mutex);
    if (isFresh(compile, now))
        fresh.compileBytesPerSecond = compile.bytesPerSecond;
    for (const auto& [agentUuid, figure] : transfers)
        if (isFresh(figure, now))
            fresh.transferBytesPerSecond[agentUuid] = figure.bytesPerSecond;
    return fresh;
}

void HandOverCosts::follow(Figure& figure, Poco::UInt64 bytes, double seconds, const Poco::Timestamp& now)
{
    // 1,000,000 bytes in 0.5 s give 2,000,000 B/s, and a send of 0.0001 s counts as 0.001 s. With
    // kNewestWeight 0.5 and a fresh old figure of 1,000,000, the figure becomes 1,500,000.
    const double rate = static_cast<double>(bytes) / std::max(seconds, kShortestSeconds);
    // A stale figure is measured anew.
    if (figure.bytesPerSecond <= 0.0 || !isFresh(figure, now))
        figure.bytesPerSecond = rate;
    else
        figure.bytesPerSecond = kNewestWeight * rate + (1.0 - kNewestWeight) * figure.bytesPerSecond;
    figure.measured = now;
}

bool HandOverCosts::isFresh(const Figure& figure, const Poco::Timestamp& now)
{
    if (figure.bytesPerSecond <= 0.0)
        return false;
    const Poco::Timestamp::TimeDiff age = now - figure.measured;
    const Poco::Timestamp::TimeDiff bound = kFreshSeconds * Poco::Timestamp::resolution();
    // The bound holds both ways (600 times the timestamp resolution), so a figure stamped more
    // than kFreshSeconds after `now` is stale as well.
    return age < bound && age > -bound;
}
} // namespace Quarn::Agent
