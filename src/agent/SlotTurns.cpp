/*
 * Picks the holder for a free slot as the one with the least tuple of slots held, last turn number
 * and position. Each pick is stamped with a rising turn counter, and keepOnly drops the stamps of
 * holders that are gone.
 */
#include "agent/SlotTurns.h"

#include <tuple>

namespace Quarn::Agent
{
namespace
{
Poco::UInt32 heldBy(const std::map<std::string, Poco::UInt32>& held, const std::string& holder)
{
    const auto found = held.find(holder);
    return found == held.end() ? 0 : found->second;
}
} // namespace

std::size_t SlotTurns::choose(const std::vector<std::string>& waiting,
                              const std::map<std::string, Poco::UInt32>& held)
{
    std::size_t chosen = 0;
    auto rank = [&](std::size_t position)
    {
        const auto turn = lastTurn.find(waiting[position]);
        // A holder never chosen ranks with turn 0, ahead of every holder that had a turn, because
        // turns start at 1.
        return std::make_tuple(heldBy(held, waiting[position]), turn == lastTurn.end() ? 0 : turn->second,
                               position);
    };
    for (std::size_t position = 1; position < waiting.size(); ++position)
        if (rank(position) < rank(chosen))
            chosen = position;
    lastTurn[waiting[chosen]] = ++turns;
    return chosen;
}

void SlotTurns::keepOnly(const std::set<std::string>& holders)
{
    for (auto position = lastTurn.begin(); position != lastTurn.end();)
        if (holders.count(position->first) == 0)
            position = lastTurn.erase(position);
        else
            ++position;
}
} // namespace Quarn::Agent
