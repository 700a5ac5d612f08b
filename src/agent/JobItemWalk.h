#pragma once

// Walking a job's items and telling their classes apart, as the Builder and
// its tasks do.

#include "utils/Build/BuildJob.h"
#include "utils/Build/BuildJobItemMSVSCPP.h"
#include "utils/Build/BuildJobItemMSVSCPPpreProc.h"

#include <memory>
#include <typeinfo>

namespace Quarn::Agent
{
// Calls the visitor for every item of the job: each top-level item, then its
// next items.
template <typename Visitor> void visitJobItems(const Utils::Build::BuildJob& job, Visitor visit)
{
    for (const Utils::Build::BuildJobItemPtr& top : job.getBuildJobItems())
        for (Utils::Build::BuildJobItemPtr item = top; item; item = item->getNextBuildJobItem())
            visit(item);
}

// True when the item's class is exactly the pre-processing item's.
inline bool isPreProcessing(const Utils::Build::BuildJobItemPtr& item)
{
    return item && typeid(*item) == typeid(Utils::Build::BuildJobItemMSVSCPPpreProc);
}

// The item as a compile item when its class is exactly that; null otherwise.
inline std::shared_ptr<Utils::Build::BuildJobItemMSVSCPP>
asCompileItem(const Utils::Build::BuildJobItemPtr& item)
{
    if (!item || typeid(*item) != typeid(Utils::Build::BuildJobItemMSVSCPP))
        return nullptr;
    return std::static_pointer_cast<Utils::Build::BuildJobItemMSVSCPP>(item);
}

inline bool isBeingCancelled(const Utils::Build::BuildJobItemPtr& item)
{
    const Utils::Build::BuildStatus status = item->getBuildStatus();
    return status == Utils::Build::Cancelling || status == Utils::Build::Cancelled;
}
} // namespace Quarn::Agent
