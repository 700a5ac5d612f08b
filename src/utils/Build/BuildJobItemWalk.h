#pragma once

// Walking a job's items: every reader of a job's item chains goes through
// visitJobItems, so that the order and the steering are written once.

#include "utils/Build/BuildJob.h"

#include <type_traits>

namespace Quarn::Utils::Build
{
// What a visitor answers after an item.
enum class ItemWalk
{
    Continue,  // on to the item's next item
    NextChain, // the rest of this item's chain is passed over
    Stop,      // the walk ends
};

// A chain's later item waits for the earlier ones: Continue past an item that
// has succeeded, NextChain at any other.
inline ItemWalk continueIfSucceeded(const BuildJobItemBase& item)
{
    return item.getBuildStatus() == Succeeded ? ItemWalk::Continue : ItemWalk::NextChain;
}

// Calls visit(item) for each entry of the job's item list (null entries are
// passed over) and then for the entry's next items, in chain order. A visitor
// that returns nothing sees every item; one that returns an ItemWalk steers the
// walk. The caller guards the job as for any other read of its items.
template <typename Visitor> void visitJobItems(const BuildJob& job, Visitor visit)
{
    for (const BuildJobItemPtr& entry : job.getBuildJobItems())
        for (BuildJobItemPtr item = entry; item; item = item->getNextBuildJobItem())
        {
            if constexpr (std::is_void_v<std::invoke_result_t<Visitor&, const BuildJobItemPtr&>>)
            {
                visit(item);
            }
            else
            {
                const ItemWalk step = visit(item);
                if (step == ItemWalk::Stop)
                    return;
                if (step == ItemWalk::NextChain)
                    break;
            }
        }
}

// The first item, in the order of visitJobItems, for which matches(item) holds;
// null when there is none.
template <typename Predicate> BuildJobItemPtr findJobItem(const BuildJob& job, Predicate matches)
{
    BuildJobItemPtr found;
    visitJobItems(job,
                  [&found, &matches](const BuildJobItemPtr& item)
                  {
                      if (!matches(item))
                          return ItemWalk::Continue;
                      found = item;
                      return ItemWalk::Stop;
                  });
    return found;
}
} // namespace Quarn::Utils::Build
