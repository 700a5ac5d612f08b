/*
 * Keys each build job by its received time, job UUID and first item UUID, so a std::map holds jobs
 * in arrival order, and offers lookups by job UUID and by item UUID. Adding, removing and copying
 * all go through getBuildJobKey, so a later lookup matches the stored key only while those three
 * values stay as they were.
 */
#include "utils/Build/BuildJobMap.h"

#include "utils/Build/BuildJobItemWalk.h"

#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>

namespace Quarn::Utils::Build
{
std::string getBuildJobKey(const BuildJob& job)
{
    std::string key =
        Poco::DateTimeFormatter::format(job.getReceivedDateTime(), Poco::DateTimeFormat::ISO8601_FRAC_FORMAT);
    key += "_" + job.getUuid();
    const BuildJobItems& items = job.getBuildJobItems();
    // A job without items, or whose first entry is null, gets a two-part key: <time>_<job uuid>.
    if (!items.empty() && items.front())
        key += "_" + items.front()->getUuid();
    return key;
}

void addBuildJobToMap(BuildJobMap& map, const BuildJobPtr& job)
{
    // A message read without its job carries none; there is nothing to store.
    if (job)
        map[getBuildJobKey(*job)] = job;
}

void removeBuildJobFromMap(BuildJobMap& map, const BuildJob& job)
{
    map.erase(getBuildJobKey(job));
}

void eraseBuildJobMapEntry(BuildJobMap& map, BuildJobMap::iterator& position)
{
    position = map.erase(position);
}

void clearBuildJobMap(BuildJobMap& map)
{
    map.clear();
}

void copyBuildJobMap(const BuildJobMap& source, BuildJobMap& destination)
{
    destination.clear();
    // Each copy is stored under its own recomputed key; null entries of the source are dropped.
    for (const auto& entry : source)
        if (entry.second)
            addBuildJobToMap(destination, std::make_shared<BuildJob>(*entry.second));
}

BuildJobPtr findBuildJobInMap(const BuildJobMap& map, const std::string& jobUuid)
{
    for (const auto& entry : map)
        if (entry.second && entry.second->getUuid() == jobUuid)
            return entry.second;
    return nullptr;
}

BuildJobItemPtr findBuildJobItem(const BuildJob& job, const std::string& itemUuid)
{
    return findJobItem(job, [&itemUuid](const BuildJobItemPtr& item) { return item->getUuid() == itemUuid; });
}

std::pair<BuildJobPtr, BuildJobItemPtr>
findBuildJobItemInMap(const BuildJobMap& map, const std::string& jobUuid, const std::string& itemUuid)
{
    BuildJobPtr job;
    // The loop goes on after a match, so when two entries hold the same job UUID, the one later in
    // key order is used.
    for (const auto& entry : map)
        if (entry.second && entry.second->getUuid() == jobUuid)
            job = entry.second;
    if (!job)
        return {nullptr, nullptr};
    return {job, findBuildJobItem(*job, itemUuid)};
}
} // namespace Quarn::Utils::Build
