#pragma once

// Walking a job's items (the library's walk) and telling their classes apart,
// as the Builder and its tasks do.

#include "utils/Build/BuildJob.h"
#include "utils/Build/BuildJobItemMSVSCPP.h"
#include "utils/Build/BuildJobItemMSVSCPPpreProc.h"
#include "utils/Build/BuildJobItemWalk.h"

#include <memory>
#include <typeinfo>

namespace Quarn::Agent
{
using Utils::Build::continueIfSucceeded;
using Utils::Build::ItemWalk;
using Utils::Build::visitJobItems;

// True when the item's class is exactly the pre-processing item's.
inline bool isPreProcessing(const Utils::Build::BuildJobItemPtr& item)
{
    if (!item)
        return false;
    const Utils::Build::BuildJobItemBase& object = *item;
    return typeid(object) == typeid(Utils::Build::BuildJobItemMSVSCPPpreProc);
}

// The item as a compile item when its class is exactly that; null otherwise.
inline std::shared_ptr<Utils::Build::BuildJobItemMSVSCPP>
asCompileItem(const Utils::Build::BuildJobItemPtr& item)
{
    if (!item)
        return nullptr;
    const Utils::Build::BuildJobItemBase& object = *item;
    if (typeid(object) != typeid(Utils::Build::BuildJobItemMSVSCPP))
        return nullptr;
    return std::static_pointer_cast<Utils::Build::BuildJobItemMSVSCPP>(item);
}

inline bool isBeingCancelled(const Utils::Build::BuildJobItemPtr& item)
{
    const Utils::Build::BuildStatus status = item->getBuildStatus();
    return status == Utils::Build::Cancelling || status == Utils::Build::Cancelled;
}
} // namespace Quarn::Agent
