#include "agent/ProgressDigests.h"

#include "agent/LockOrder.h"

namespace Quarn::Agent
{
void ProgressDigests::keep(const Utils::Build::BuildJobItemPtr& item, const std::string& input,
                           const std::string& digest)
{
    if (!item || input.empty() || digest.empty())
        return;
    Poco::FastMutex::ScopedLock guard(lock);
    LockOrder lockOrder(LockOrder::Leaf);
    kept[item->getUuid()] = Kept{item, input, digest};
}

std::string ProgressDigests::take(const Utils::Build::BuildJobItemPtr& item, const std::string& input)
{
    if (!item)
        return std::string();
    Poco::FastMutex::ScopedLock guard(lock);
    LockOrder lockOrder(LockOrder::Leaf);
    const auto found = kept.find(item->getUuid());
    if (found == kept.end())
        return std::string();
    const Kept entry = found->second;
    kept.erase(found);
    // Another job may carry an item of the same uuid: only the object keyed counts.
    if (entry.item.lock() != item || entry.input != input)
        return std::string();
    return entry.digest;
}

void ProgressDigests::forget(const std::string& itemUuid)
{
    Poco::FastMutex::ScopedLock guard(lock);
    LockOrder lockOrder(LockOrder::Leaf);
    kept.erase(itemUuid);
}
} // namespace Quarn::Agent
