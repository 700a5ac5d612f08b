/*
 * Holds the reservations of compile items handed to an agent but not yet seen busy in its status,
 * keyed by agent and then by item. It keeps those reservations reflected in the agent's slot
 * record. reserveSlot records a reservation and takes a record slot for it. applyStatus drops the
 * reservations that ended and writes the reported slots back with the survivors re-assigned.
 * release and forgetAgent end reservations when an item or an agent goes away and return what
 * ended. Every call that touches the map goes through lockStep, and the test hook runs at fixed
 * points with that lock held.
 */
#include "scheduler/SlotReservations.h"

#include <algorithm>
#include <set>

namespace Quarn::Scheduler
{
Poco::Int32 SlotReservations::reserveSlot(Utils::Agent& agent, const Reservation& reservation)
{
    const std::string agentUuid = Utils::getAgentUuid(agent);
    const std::unique_lock<Utils::RankedMutex> lock = lockStep();
    // With an empty agent or item uuid nothing is held, but the record's slot is still taken.
    if (!agentUuid.empty() && !reservation.itemUuid.empty())
    {
        // An item is on its way to one agent at a time.
        for (auto& [uuid, items] : held)
            if (uuid != agentUuid)
                items.erase(reservation.itemUuid);
        // Other agents' entries emptied above stay in place until release, forgetAgent or their
        // own applyStatus removes them.
        auto& items = held[agentUuid];
        // At the cap a new item is not held, but an item already held is replaced, which renews
        // its made time.
        if (items.size() < kMaxPerAgent || items.count(reservation.itemUuid) != 0)
            items[reservation.itemUuid] = reservation;
    }
    atTestPoint(TestPoint::InReservation);
    // The slot is taken while this class's lock is still held, so a concurrent applyStatus cannot
    // overwrite the record between the reservation and the slot.
    return agent.assignBuildSlot(reservation.jobUuid, reservation.itemUuid, reservation.buildType,
                                 reservation.inputFileName, reservation.requesterKey);
}

void SlotReservations::applyStatus(Utils::Agent& agent, const Utils::Build::BuildSlotVector& reported,
                                   const Poco::Timestamp& now)
{
    // The reported slots decide what ended: the record's may already hold an
    // item the scheduler gave the agent since the status was sent.
    std::set<std::string> busy;
    // Collected before the lock: the item uuids of every reported slot that has a job. Null slots
    // are skipped.
    for (const Utils::Build::BuildSlotPtr& slot : reported)
        if (slot && !slot->getBuildJobUuid().empty())
            busy.insert(slot->getBuildJobItemUuid());
    Utils::Build::BuildSlotVector slots;
    // The held reservations are assigned into this vector, not into reported, and the record takes
    // this vector below.
    Utils::Build::copyBuildSlots(reported, slots);
    const std::unique_lock<Utils::RankedMutex> lock = lockStep();
    auto agentEntry = held.find(Utils::getAgentUuid(agent));
    if (agentEntry != held.end())
    {
        // 60 s times a resolution of 1,000,000 per second gives a bound of 60,000,000
        // microseconds.
        const Poco::Timestamp::TimeDiff bound = kHoldSeconds * Poco::Timestamp::resolution();
        auto& items = agentEntry->second;
        std::vector<const Reservation*> left;
        for (auto entry = items.begin(); entry != items.end();)
        {
            // A clock that went back keeps the reservation no longer than the bound.
            const Poco::Timestamp::TimeDiff age = now - entry->second.made;
            // For example, a reservation made at 100 s with now at 161 s has an age of 61 s ≥ 60
            // s, so it ends. A busy item ends whatever its age.
            if (busy.count(entry->first) != 0 || age >= bound || age < -bound)
                entry = items.erase(entry);
            else
            {
                left.push_back(&entry->second);
                ++entry;
            }
        }
        // Oldest first, so when fewer slots are free than reservations are left, the oldest
        // reservations get them.
        std::sort(left.begin(), left.end(),
                  [](const Reservation* one, const Reservation* other) { return one->made < other->made; });
        for (const Reservation* reservation : left)
            Utils::Build::assignBuildSlot(slots, reservation->jobUuid, reservation->itemUuid,
                                          reservation->buildType, reservation->inputFileName,
                                          reservation->requesterKey);
        // An emptied agent entry is removed, so count answers 0 and the map does not keep departed
        // agents.
        if (items.empty())
            held.erase(agentEntry);
    }
    atTestPoint(TestPoint::InStatus);
    // Still under this class's lock, so reserveSlot cannot take a slot in the record between the
    // pass above and this write.
    agent.setBuildSlots(slots);
}

std::vector<std::pair<std::string, SlotReservations::Reservation>>
SlotReservations::release(const std::string& itemUuid)
{
    std::vector<std::pair<std::string, Reservation>> released;
    const std::unique_lock<Utils::RankedMutex> lock = lockStep();
    for (auto agent = held.begin(); agent != held.end();)
    {
        auto item = agent->second.find(itemUuid);
        if (item != agent->second.end())
        {
            released.emplace_back(agent->first, item->second);
            agent->second.erase(item);
        }
        // Agents left with no reservations are erased as the walk passes them, including agents
        // emptied earlier by reserveSlot.
        agent = agent->second.empty() ? held.erase(agent) : std::next(agent);
    }
    return released;
}

std::vector<std::pair<std::string, SlotReservations::Reservation>>
SlotReservations::forgetAgent(const std::string& agentUuid)
{
    std::vector<std::pair<std::string, Reservation>> released;
    const std::unique_lock<Utils::RankedMutex> lock = lockStep();
    // The agent's own reservations end without being returned; only the reservations of items it
    // requested on other agents are returned.
    held.erase(agentUuid);
    for (auto agent = held.begin(); agent != held.end();)
    {
        auto& items = agent->second;
        for (auto item = items.begin(); item != items.end();)
            if (item->second.requesterKey == agentUuid)
            {
                released.emplace_back(agent->first, item->second);
                item = items.erase(item);
            }
            else
                ++item;
        agent = items.empty() ? held.erase(agent) : std::next(agent);
    }
    return released;
}

size_t SlotReservations::count(const std::string& agentUuid) const
{
    const std::unique_lock<Utils::RankedMutex> lock = lockStep();
    auto agent = held.find(agentUuid);
    return agent == held.end() ? 0 : agent->second.size();
}

void SlotReservations::setTestHook(std::function<void(TestPoint)> hook)
{
    testHook = std::move(hook);
}

std::unique_lock<Utils::RankedMutex> SlotReservations::lockStep() const
{
    // Trying first lets a test learn, through LockBusy, that a call had to wait, before the call
    // blocks.
    std::unique_lock<Utils::RankedMutex> lock(mutex, std::try_to_lock);
    if (!lock.owns_lock())
    {
        atTestPoint(TestPoint::LockBusy);
        lock.lock();
    }
    return lock;
}

void SlotReservations::atTestPoint(TestPoint point) const
{
    // With an empty hook, every test point does nothing.
    if (testHook)
        testHook(point);
}
} // namespace Quarn::Scheduler
