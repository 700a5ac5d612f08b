#pragma once

// Ordered maps of build jobs whose key puts them in arrival order, and the
// helpers on them. A job must not change its received time, UUID or first item
// while it is in a map: it is found again under the key recomputed from these.

#include "utils/Build/BuildJob.h"

#include <map>
#include <string>
#include <utility>

namespace Quarn::Utils::Build
{
using BuildJobMap = std::map<std::string, BuildJobPtr>;

// <received time in ISO 8601 with microseconds, UTC>_<job uuid>[_<first item uuid>]:
// every part before the first "_" has a fixed width, so byte order is arrival
// order (then job UUID, then item UUID).
std::string getBuildJobKey(const BuildJob& job);

// Stores the job under its key, replacing an entry with an equal key. A null
// job is ignored.
void addBuildJobToMap(BuildJobMap& map, const BuildJobPtr& job);
// Erases the entry under the job's key, if present.
void removeBuildJobFromMap(BuildJobMap& map, const BuildJob& job);
// Erases the entry at the iterator and moves the iterator to the next entry.
void eraseBuildJobMapEntry(BuildJobMap& map, BuildJobMap::iterator& position);
// Releases every job of the map and empties it (a job that another holder keeps
// lives on with that holder).
void clearBuildJobMap(BuildJobMap& map);
// Empties the destination and fills it with copies of the source's jobs (each
// with its own items), under the copies' keys.
void copyBuildJobMap(const BuildJobMap& source, BuildJobMap& destination);

// The first job in key order with the UUID, or null.
BuildJobPtr findBuildJobInMap(const BuildJobMap& map, const std::string& jobUuid);
// The first item with the UUID, visiting each entry and then its next item.
BuildJobItemPtr findBuildJobItem(const BuildJob& job, const std::string& itemUuid);
// The last job in key order with the job UUID and, in it, the item with the item
// UUID; each part is null when nothing matches.
std::pair<BuildJobPtr, BuildJobItemPtr>
findBuildJobItemInMap(const BuildJobMap& map, const std::string& jobUuid, const std::string& itemUuid);
} // namespace Quarn::Utils::Build
