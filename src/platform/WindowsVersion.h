#pragma once

namespace Quarn::Platform
{
// The Windows version the programs see where they need one (to name the
// Windows Kits folder): an emulated Windows 10.0.19045. Start-up log lines show
// the real system name and version from POCO instead.
struct WindowsVersion
{
    unsigned major;
    unsigned minor;
    unsigned build;
};

WindowsVersion getWindowsVersion();
} // namespace Quarn::Platform
