/*
 * Returns the fixed version 10.0.19045 without asking the system.
 */
#include "platform/WindowsVersion.h"

namespace Quarn::Platform
{
WindowsVersion getWindowsVersion()
{
    return WindowsVersion{10, 0, 19045};
}
} // namespace Quarn::Platform
