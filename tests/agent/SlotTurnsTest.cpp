// Whose waiting compile takes a free slot: the holder with the fewest slots,
// then the one whose turn lies furthest back, then the first to come; and a
// run of frees shares the slots out in turn.

#include "agent/SlotTurns.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using Quarn::Agent::SlotTurns;

namespace
{
struct Case
{
    const char* what;
    std::vector<std::string> earlierTurns;
    std::vector<std::string> waiting;
    std::map<std::string, Poco::UInt32> held;
    std::string expected;
};
} // namespace

TEST(SlotTurnsTest, TheHolderWithFewestSlotsThenTheLongestWithoutATurnThenTheFirstToComeGoes)
{
    const std::vector<Case> cases{
        {"one holder", {}, {"a"}, {{"a", 6}}, "a"},
        {"fewest slots, though it came last", {}, {"a", "b"}, {{"a", 5}, {"b", 1}}, "b"},
        {"holding none beats holding one", {"b"}, {"a", "b"}, {{"a", 1}}, "b"},
        {"equal slots: the first to come", {}, {"a", "b"}, {{"a", 1}, {"b", 1}}, "a"},
        {"equal slots: the one without a turn", {"a"}, {"a", "b"}, {}, "b"},
        {"equal slots: the oldest turn", {"b", "a"}, {"a", "b"}, {{"a", 2}, {"b", 2}}, "b"},
    };
    for (const Case& row : cases)
    {
        SlotTurns turns;
        for (const std::string& holder : row.earlierTurns)
            turns.choose({holder}, {});
        EXPECT_EQ(row.waiting[turns.choose(row.waiting, row.held)], row.expected) << row.what;
    }
}

TEST(SlotTurnsTest, HoldersThatWaitTakeTheFreedSlotsInTurnAndAGoneHolderLosesItsTurn)
{
    SlotTurns turns;
    // "a" holds all three slots; "a", "b" and "c" each have a job waiting.
    std::map<std::string, Poco::UInt32> held{{"a", 3}};
    const std::vector<std::string> waiting{"a", "b", "c"};
    std::vector<std::string> order;
    for (const char* freed : {"a", "a", "a", "b"})
    {
        --held[freed];
        const std::string chosen = waiting[turns.choose(waiting, held)];
        ++held[chosen];
        order.push_back(chosen);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"b", "c", "a", "b"}));

    turns.keepOnly({"a"});
    EXPECT_EQ(turns.choose({"a", "b"}, {}), 1u) << "b's turn is forgotten: it has had none";
}
