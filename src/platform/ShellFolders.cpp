/*
 * Maps each known shell folder to its Linux folder below the platform root, and any other value to
 * an empty string.
 */
#include "platform/ShellFolders.h"

#include "platform/PlatformRoot.h"

namespace Quarn::Platform
{
std::string getShellFolderPath(ShellFolder folder)
{
    switch (folder)
    {
    case ShellFolder::ProgramFilesX86:
        return rootedPath("/opt");
    case ShellFolder::CommonAppData:
        return rootedPath("/var/opt");
    }
    return std::string();
}
} // namespace Quarn::Platform
