// The slots the scheduler keeps for compile items on their way to an agent:
// how an agent's status ends a reservation or leaves its slot busy in the
// record, and that a reservation made while statuses are applied is never
// lost from the record, whichever step another thread's step falls into the
// middle of. The times are the test's own.

#include "scheduler/SlotReservations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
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

std::vector<std::string> sortedBusyItemsOf(const Quarn::Utils::Agent& agent)
{
    std::vector<std::string> items = busyItemsOf(agent);
    std::sort(items.begin(), items.end());
    return items;
}

// Runs `step` on this thread and, once it reaches `point`, `atPoint` there and
// `other` on a second thread; the step goes on once `other` has ended or waits
// for the class's lock. Where the step lets go of the lock at the point,
// `other` thus falls into its middle in every run; where it holds the lock,
// `other` runs after it.
void runInTheMiddle(SlotReservations& reservations, SlotReservations::TestPoint point,
                    const std::function<void()>& step, const std::function<void()>& atPoint,
                    const std::function<void()>& other)
{
    // Only a bound for a step that hangs: the sound code never waits for it.
    constexpr std::chrono::seconds kHang(60);
    std::mutex mutex;
    std::condition_variable changed;
    bool reached = false;
    bool settled = false;
    const std::thread::id stepThread = std::this_thread::get_id();
    reservations.setTestHook(
        [&](SlotReservations::TestPoint at)
        {
            const bool inStep = std::this_thread::get_id() == stepThread;
            std::unique_lock<std::mutex> lock(mutex);
            if (at == SlotReservations::TestPoint::LockBusy && !inStep)
            {
                settled = true;
                changed.notify_all();
            }
            if (at != point || !inStep || reached)
                return;
            lock.unlock();
            atPoint();
            lock.lock();
            reached = true;
            changed.notify_all();
            EXPECT_TRUE(changed.wait_for(lock, kHang, [&] { return settled; }))
                << "the other step neither ended nor waited for the lock";
        });
    std::thread second(
        [&]
        {
            {
                std::unique_lock<std::mutex> lock(mutex);
                changed.wait(lock, [&] { return reached; });
            }
            other();
            const std::lock_guard<std::mutex> lock(mutex);
            settled = true;
            changed.notify_all();
        });
    step();
    {
        const std::lock_guard<std::mutex> lock(mutex);
        EXPECT_TRUE(reached) << "the step never reached its test point";
        reached = true;
        changed.notify_all();
    }
    second.join();
    reservations.setTestHook({});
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

// A scheduling pass that runs while a status is applied, sent before the item
// reached the agent: it sees the item's slot busy, and the slot it reserves in
// the middle of the status stays busy after it. The order is driven at the
// status's step, so that a step that lets go of the lock there fails every run.
TEST(SlotReservations, ASlotReservedInTheMiddleOfAStatusStaysBusy)
{
    SlotReservations reservations;
    auto agent = agentWithSlots(4);
    const Poco::Timestamp made;
    ASSERT_EQ(reservations.reserveSlot(*agent, reservationOf("early", made)), 0);
    std::vector<std::string> seen;
    runInTheMiddle(
        reservations, SlotReservations::TestPoint::InStatus,
        [&] { reservations.applyStatus(*agent, reportedSlots(4, {}), made + kSecond); },
        [&] { seen = sortedBusyItemsOf(*agent); },
        [&] { EXPECT_NE(reservations.reserveSlot(*agent, reservationOf("late", made + kSecond)), -1); });
    EXPECT_EQ(seen, std::vector<std::string>{"early"});
    EXPECT_EQ(sortedBusyItemsOf(*agent), (std::vector<std::string>{"early", "late"}));
    EXPECT_EQ(reservations.count(kAgentUuid), 2u);
}

// A status applied in the middle of a reservation (the status was sent before
// the item was given): the item's slot is busy once in the record after both.
TEST(SlotReservations, AStatusAppliedInTheMiddleOfAReservationLeavesItsSlotBusy)
{
    SlotReservations reservations;
    auto agent = agentWithSlots(4);
    const Poco::Timestamp made;
    runInTheMiddle(
        reservations, SlotReservations::TestPoint::InReservation,
        [&] { EXPECT_NE(reservations.reserveSlot(*agent, reservationOf("early", made)), -1); }, [] {},
        [&] { reservations.applyStatus(*agent, reportedSlots(4, {}), made + kSecond); });
    EXPECT_EQ(busyItemsOf(*agent), std::vector<std::string>{"early"});
    EXPECT_EQ(reservations.count(kAgentUuid), 1u);
}
