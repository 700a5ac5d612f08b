#include "agent/LockOrder.h"

#include <algorithm>
#include <cassert>

namespace Quarn::Agent
{
namespace
{
// The highest rank the thread holds.
thread_local int heldRank = 0;
} // namespace

LockOrder::LockOrder(Rank rank) : previous(heldRank)
{
    assert(heldRank <= rank && "a Builder lock was taken after one of a later rank");
    heldRank = std::max(heldRank, static_cast<int>(rank));
}

LockOrder::~LockOrder()
{
    heldRank = previous;
}
} // namespace Quarn::Agent
