#pragma once

#include <string>

namespace Quarn::Platform
{
// The well-known folders the programs place themselves in. On Linux these are
// fixed directories below the platform root:
//   ProgramFilesX86  ->  $QUARN_PLATFORM_ROOT/opt
//   CommonAppData    ->  $QUARN_PLATFORM_ROOT/var/opt
enum class ShellFolder
{
    ProgramFilesX86,
    CommonAppData,
};

// The folder's path without a trailing separator; empty for an unknown folder.
std::string getShellFolderPath(ShellFolder folder);
} // namespace Quarn::Platform
