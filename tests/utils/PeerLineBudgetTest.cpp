#include "utils/PeerLineBudget.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using Quarn::Utils::PeerLineBudget;

namespace
{
const Poco::Timestamp kStart(1000000000);

Poco::Timestamp at(long seconds)
{
    return kStart + Poco::Timespan(seconds, 0).totalMicroseconds();
}
} // namespace

// Each peer gets its lines per period; the lines beyond are left out and
// counted, the count comes with its next line in a later period, and one
// peer's lines never take another's.
TEST(PeerLineBudget, EachPeerLogsItsLinesPerPeriodAndTheRestIsCounted)
{
    PeerLineBudget budget(3, Poco::Timespan(60, 0));
    const struct
    {
        const char* peer;
        long second;
        bool logged;
        size_t unlogged; // when logged
    } steps[] = {
        {"account 1001", 0, true, 0},  {"account 1001", 1, true, 0},   {"account 1001", 2, true, 0},
        {"account 1001", 3, false, 0}, {"account 1001", 59, false, 0}, {"account 1002", 59, true, 0},
        {"10.0.0.7", 59, true, 0},     {"account 1001", 60, true, 2},  {"account 1001", 61, true, 0},
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE(std::string(step.peer) + " at " + std::to_string(step.second));
        size_t unlogged = 99;
        EXPECT_EQ(budget.take(step.peer, at(step.second), unlogged), step.logged);
        EXPECT_EQ(unlogged, step.logged ? step.unlogged : 99u);
    }
}

// Beyond the peers it remembers, those whose period is over are forgotten
// first; a peer is never refused for want of room.
TEST(PeerLineBudget, ManyPeersAreEachGivenTheirLines)
{
    PeerLineBudget budget(1, Poco::Timespan(60, 0));
    size_t unlogged = 0;
    for (size_t i = 0; i < PeerLineBudget::kMaximumPeers + 10; ++i)
        EXPECT_TRUE(budget.take("peer " + std::to_string(i), at(static_cast<long>(i / 1000) * 61), unlogged))
            << i;
}
