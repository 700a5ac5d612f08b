#pragma once

// What a compile wrote in a folder of its own: how much it holds, and its
// removal with everything in it. Neither follows a link: a link below the
// folder counts as itself and goes as itself, never what it leads to.

#include <string>

namespace Quarn::Utils::Build
{
class WrittenFiles
{
public:
    // The bytes (allocated, at least the files' sizes) of the files below the
    // folder. A folder holding more than maxEntries entries counts as
    // unbounded (the largest value): so many files are no compile's. 0 for a
    // folder that is missing.
    static unsigned long long bytesBelow(const std::string& folder, unsigned long maxEntries);
    // Removes the folder and everything below it. True when it is gone.
    static bool removeFolder(const std::string& folder);
};
} // namespace Quarn::Utils::Build
