// The slots the scheduler keeps for compile items on their way to an agent:
// how an agent's status ends a reservation or leaves its slot busy in the
// record, and that a reservation made while statuses are applied is never
// lost from the record. The times are the test's own.

#include "scheduler/SlotReservations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

using Quarn::Scheduler::SlotReservations;
namespace Build = Quarn::Utils::Build;

namespace
{
constexpr Poco::Timestamp::TimeDiff kSecond = 1000000;
const std::string kAgentUuid = "7a2d4c1e-0000-4000-8000-00000000000b";
const std::string kRequester = "7a2d4c1e-0000-4000-8000-00000000000a";

std::shared_ptr<Quarn::Utils::Agent> agentWithSlots(Poco::UInt32 slots)
{
    Quarn::Utils::AgentIdentifier identifier;
    identifier.setUuid(kAgentUuid);
    return std::make_shared<Quarn::Utils::Agent>(identifier, Build::BuildEnvironmentMap(), slots);
}

SlotReservations::Reservation reservationOf(const std::string& item, const Poco::Timestamp& made)
{
    return {"job-" + item, item, item + ".cpp", kRequester, made};
}

// Slots as the agent reports them: these items busy, in this order, the rest free.
Build::BuildSlotVector reportedSlots(Poco::UInt32 count, const std::vector<std::string>& busyItems)
{
    Build::BuildSlotVector slots = agentWithSlots(count)->getBuildSlots();
    for (Poco::UInt32 number = 0; number < busyItems.size(); ++number)
        Build::setBuildSlotAt(slots, number, "job-" + busyItems[number], busyItems[number],
                              Build::BuildJob::COMPILE_PRE_PROCESSED, busyItems[number] + ".cpp", kRequester);
    return slots;
}

// The items in the record's busy slots, in slot order.
std::vector<std::string> busyItemsOf(const Quarn::Utils::Agent& agent)
{
    std::vector<std::string> items;
    for (const Build::BuildSlotPtr& slot : agent.getBuildSlots())
        if (slot && !slot->getBuildJobUuid().empty())
            items.push_back(slot->getBuildJobItemUuid());
    return items;
}
} // namespace

TEST(SlotReservations, AStatusEndsAReservationOnlyOnceItShowsTheItemOrTheHoldIsOver)
{
    const struct
    {
        const char* name;
        std::vector<std::string> reportedBusy;
        Poco::Timestamp::TimeDiff statusAtSecond;
        std::vector<std::string> recordBusy; // after the status
        size_t held;
    } cases[] = {
        // The status was sent before the item arrived: the record keeps the
        // slot busy for it, though the scheduler's own assignment was in the
        // record already and the status replaced it.
        {"a status that does not show the item yet", {}, 1, {"early"}, 1},
        {"another compile in the slot the item was given", {"other"}, 1, {"other", "early"}, 1},
        {"a status that shows the item in a slot", {"early"}, 1, {"early"}, 0},
        {"a status after the hold", {}, SlotReservations::kHoldSeconds, {}, 0},
        {"a status from a clock that went far back", {}, -SlotReservations::kHoldSeconds - 1, {}, 0},
    };
    for (const auto& row : cases)
    {
        SCOPED_TRACE(row.name);
        SlotReservations reservations;
        auto agent = agentWithSlots(2);
        const Poco::Timestamp made;
        ASSERT_EQ(reservations.reserveSlot(*agent, reservationOf("early", made)), 0);
        EXPECT_EQ(busyItemsOf(*agent), std::vector<std::string>{"early"});

        reservations.applyStatus(*agent, reportedSlots(2, row.reportedBusy),
                                 made + row.statusAtSecond * kSecond);
        EXPECT_EQ(busyItemsOf(*agent), row.recordBusy);
        EXPECT_EQ(reservations.count(kAgentUuid), row.held);
    }
}

TEST(SlotReservations, AnItemReservedOnAFullRecordWaitsForTheSlotThatFrees)
{
    SlotReservations reservations;
    auto agent = agentWithSlots(1);
    const Poco::Timestamp made;
    reservations.applyStatus(*agent, reportedSlots(1, {"running"}), made);
    EXPECT_EQ(reservations.reserveSlot(*agent, reservationOf("early", made)), -1);
    // The next status shows the slot free: the item's reservation takes it.
    reservations.applyStatus(*agent, reportedSlots(1, {}), made + kSecond);
    EXPECT_EQ(busyItemsOf(*agent), std::vector<std::string>{"early"});
}

// A scheduling pass reserves slots while the agent's statuses, sent before the
// items reached it, are applied from another thread: every slot given stays
// busy in the record, whichever comes first.
TEST(SlotReservations, ASlotReservedWhileStatusesAreAppliedStaysBusy)
{
    constexpr Poco::UInt32 kSlots = 64;
    SlotReservations reservations;
    auto agent = agentWithSlots(kSlots);
    const Poco::Timestamp made;
    std::atomic<bool> reserving{true};
    std::thread statuses(
        [&]
        {
            const Build::BuildSlotVector allFree = reportedSlots(kSlots, {});
            while (reserving)
                reservations.applyStatus(*agent, allFree, made);
        });
    std::vector<std::string> expected;
    for (Poco::UInt32 number = 0; number < kSlots; ++number)
    {
        const std::string item = "item-" + std::to_string(100 + number);
        expected.push_back(item);
        EXPECT_NE(reservations.reserveSlot(*agent, reservationOf(item, made)), -1) << item;
        // No status since shows the item: its slot is busy in the record.
        std::vector<std::string> busy = busyItemsOf(*agent);
        std::sort(busy.begin(), busy.end());
        EXPECT_EQ(busy, expected);
        if (busy != expected)
            break;
    }
    reserving = false;
    statuses.join();
    reservations.applyStatus(*agent, reportedSlots(kSlots, {}), made);
    std::vector<std::string> busy = busyItemsOf(*agent);
    std::sort(busy.begin(), busy.end());
    EXPECT_EQ(busy, expected);
}
