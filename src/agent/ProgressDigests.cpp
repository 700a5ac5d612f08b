/*
 * Keeps digests of pre-processed inputs in a map keyed by item uuid, each with a weak pointer to
 * its item and the input path it came from. keep() adds or replaces an entry. take() removes the
 * entry and returns its digest only when the same item object and input match. forget() drops an
 * entry. count() reports the size. Every member takes the one mutex under a LockOrder at the Leaf
 * level.
 */
#include "agent/ProgressDigests.h"

#include "utils/LockOrder.h"

namespace Quarn::Agent
{
using Utils::LockOrder;

void ProgressDigests::keep(const Utils::Build::BuildJobItemPtr& item, const std::string& input,
                           const std::string& digest)
{
    // Empty inputs are never stored, so an empty result from take() always means that no digest
    // matched.
    if (!item || input.empty() || digest.empty())
        return;
    // The LockOrder guard is taken before the mutex and released after it.
    LockOrder lockOrder(LockOrder::Leaf);
    Poco::FastMutex::ScopedLock guard(lock);
    kept[item->getUuid()] = Kept{item, input, digest};
}

std::string ProgressDigests::take(const Utils::Build::BuildJobItemPtr& item, const std::string& input)
{
    if (!item)
        return std::string();
    LockOrder lockOrder(LockOrder::Leaf);
    Poco::FastMutex::ScopedLock guard(lock);
    const auto found = kept.find(item->getUuid());
    if (found == kept.end())
        return std::string();
    // Copied before the erase. The entry is erased even when it does not match: a stale entry for
    // this uuid is dropped, and the caller hashes again.
    const Kept entry = found->second;
    kept.erase(found);
    // Another job may carry an item of the same uuid: only the object keyed counts.
    if (entry.item.lock() != item || entry.input != input)
        return std::string();
    return entry.digest;
}

void ProgressDigests::forget(const std::string& itemUuid)
{
    LockOrder lockOrder(LockOrder::Leaf);
    Poco::FastMutex::ScopedLock guard(lock);
    // A uuid that has no entry is ignored.
    kept.erase(itemUuid);
}

size_t ProgressDigests::count()
{
    LockOrder lockOrder(LockOrder::Leaf);
    Poco::FastMutex::ScopedLock guard(lock);
    return kept.size();
}
} // namespace Quarn::Agent
