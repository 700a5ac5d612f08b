#pragma once

// Whose job takes a build slot of this agent when one is free, among the
// holders whose jobs wait for one. A holder is the account whose hook
// submitted the job (the account at the far end of its connection), or, for a
// job another agent hands over, that agent. The one that holds the fewest
// slots now goes first; among equals, the one whose last turn lies furthest
// back (one that never had a turn first), then the one whose job came first.
// So a holder that holds slots yields to one that waits: one account's jobs
// never keep every slot while another's wait for longer than one of its jobs,
// however many jobs it sends and however long they compile.
//
// Used by the dispatch thread alone.

#include <Poco/Types.h>

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace Quarn::Agent
{
class SlotTurns
{
public:
    // The position in `waiting` of the holder whose job takes the slot, and
    // that holder's turn is noted. `waiting` names each holder with a job
    // waiting once, in the order its first waiting job came; `held` counts
    // the slots each holder holds (a holder not named holds none). Requires a
    // `waiting` that is not empty.
    std::size_t choose(const std::vector<std::string>& waiting,
                       const std::map<std::string, Poco::UInt32>& held);
    // Forgets the turns of the holders not named: they have no job here.
    void keepOnly(const std::set<std::string>& holders);

private:
    std::map<std::string, Poco::UInt64> lastTurn;
    Poco::UInt64 turns = 0;
};
} // namespace Quarn::Agent
