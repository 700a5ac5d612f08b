#include "utils/LockOrder.h"

#include <cstdio>
#include <cstdlib>

namespace Quarn::Utils
{
namespace
{
// The highest rank the thread holds, times two, plus one when the thread holds
// it only for reading.
thread_local int held = 0;

[[noreturn]] void endAtViolation(int taken, int heldRank)
{
    std::fprintf(stderr, LOCK_ORDER_VIOLATED, taken, heldRank);
    std::abort();
}

// A lock of the rank may be taken while one of the same rank is held: a read
// of jobsLock inside its read. (A recursive mutex taken again by its holder
// does not come here: RankedMutex.h.)
bool takenAgain(LockOrder::Rank rank, LockOrder::Access access)
{
    return rank == LockOrder::Jobs && access == LockOrder::Shared && (held & 1) != 0;
}
} // namespace

LockOrder::LockOrder(Rank rank, Access access) : previous(enter(rank, access)) {}

LockOrder::~LockOrder()
{
    leave(previous);
}

int LockOrder::enter(Rank rank, Access access)
{
    const int before = held;
    const int heldRank = before >> 1;
    if (heldRank > rank || (heldRank == rank && !takenAgain(rank, access)))
        endAtViolation(rank, heldRank);
    if (heldRank < rank)
        held = (rank << 1) | (access == Shared ? 1 : 0);
    return before;
}

void LockOrder::leave(int previous)
{
    held = previous;
}
} // namespace Quarn::Utils
