#include "utils/LockOrder.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace Quarn::Utils
{
namespace
{
// The highest rank the thread holds.
thread_local int heldRank = 0;

[[noreturn]] void endAtViolation(int taken, int held)
{
    std::fprintf(stderr, LOCK_ORDER_VIOLATED, taken, held);
    std::abort();
}
} // namespace

LockOrder::LockOrder(Rank rank) : previous(heldRank)
{
    if (heldRank > rank || (rank == Leaf && heldRank == Leaf))
        endAtViolation(rank, heldRank);
    heldRank = std::max(heldRank, static_cast<int>(rank));
}

LockOrder::~LockOrder()
{
    heldRank = previous;
}
} // namespace Quarn::Utils
