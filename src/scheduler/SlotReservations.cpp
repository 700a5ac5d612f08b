#include "scheduler/SlotReservations.h"

#include <algorithm>
#include <set>

namespace Quarn::Scheduler
{
void SlotReservations::reserve(const std::string& agentUuid, const Reservation& reservation)
{
    if (agentUuid.empty() || reservation.itemUuid.empty())
        return;
    std::lock_guard<std::mutex> lock(mutex);
    // An item is on its way to one agent at a time.
    for (auto& [uuid, items] : held)
        if (uuid != agentUuid)
            items.erase(reservation.itemUuid);
    auto& items = held[agentUuid];
    if (items.size() < kMaxPerAgent || items.count(reservation.itemUuid) != 0)
        items[reservation.itemUuid] = reservation;
}

std::vector<SlotReservations::Reservation>
SlotReservations::afterStatus(const std::string& agentUuid, const Utils::Build::BuildSlotVector& slots,
                              const Poco::Timestamp& now)
{
    std::set<std::string> busy;
    for (const Utils::Build::BuildSlotPtr& slot : slots)
        if (slot && !slot->getBuildJobUuid().empty())
            busy.insert(slot->getBuildJobItemUuid());
    std::vector<Reservation> left;
    std::lock_guard<std::mutex> lock(mutex);
    auto agent = held.find(agentUuid);
    if (agent == held.end())
        return left;
    const Poco::Timestamp::TimeDiff bound = kHoldSeconds * Poco::Timestamp::resolution();
    auto& items = agent->second;
    for (auto entry = items.begin(); entry != items.end();)
    {
        // A clock that went back keeps the reservation no longer than the bound.
        const Poco::Timestamp::TimeDiff age = now - entry->second.made;
        if (busy.count(entry->first) != 0 || age >= bound || age < -bound)
            entry = items.erase(entry);
        else
        {
            left.push_back(entry->second);
            ++entry;
        }
    }
    if (items.empty())
        held.erase(agent);
    std::sort(left.begin(), left.end(),
              [](const Reservation& one, const Reservation& other) { return one.made < other.made; });
    return left;
}

std::vector<std::pair<std::string, SlotReservations::Reservation>>
SlotReservations::release(const std::string& itemUuid)
{
    std::vector<std::pair<std::string, Reservation>> released;
    std::lock_guard<std::mutex> lock(mutex);
    for (auto agent = held.begin(); agent != held.end();)
    {
        auto item = agent->second.find(itemUuid);
        if (item != agent->second.end())
        {
            released.emplace_back(agent->first, item->second);
            agent->second.erase(item);
        }
        agent = agent->second.empty() ? held.erase(agent) : std::next(agent);
    }
    return released;
}

void SlotReservations::forgetAgent(const std::string& agentUuid)
{
    std::lock_guard<std::mutex> lock(mutex);
    held.erase(agentUuid);
}

size_t SlotReservations::count(const std::string& agentUuid) const
{
    std::lock_guard<std::mutex> lock(mutex);
    auto agent = held.find(agentUuid);
    return agent == held.end() ? 0 : agent->second.size();
}
} // namespace Quarn::Scheduler
