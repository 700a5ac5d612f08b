#pragma once

// A folder with everything below it, walked without following a link: a link
// below the folder counts as itself and goes as itself, never what it leads
// to, and the walk stays on the folder's file system.

#include <string>

namespace Quarn::Platform
{
// The bytes (for each entry the larger of its allocated blocks and its size)
// of the entries below the folder, the folder itself included. More than
// maxEntries entries give the largest value. 0 for a folder that is missing.
unsigned long long bytesBelowFolder(const std::string& folder, unsigned long maxEntries);

// Removes the folder and everything below it (a link or a file at the name:
// itself): the folder that holds it is opened by its path, the rest walked
// from there through descriptors (OpenedFolder::removeTree), so that nothing
// another account swaps below it leads the removal elsewhere. What cannot be
// removed stays, and the rest still goes. True when nothing is left at the name.
bool removeFolderTree(const std::string& folder);
} // namespace Quarn::Platform
