/*
 * Forwards to the platform's folder-tree functions, which measure and remove a compile's output
 * folder; no checks are added here.
 */
#include "utils/Build/WrittenFiles.h"

#include "platform/FolderTree.h"

namespace Quarn::Utils::Build
{
unsigned long long WrittenFiles::bytesBelow(const std::string& folder, unsigned long maxEntries)
{
    return Platform::bytesBelowFolder(folder, maxEntries);
}

bool WrittenFiles::removeFolder(const std::string& folder)
{
    return Platform::removeFolderTree(folder);
}
} // namespace Quarn::Utils::Build
