#pragma once

// A private installation for the monitor's tests: the platform tree, the
// installer's list of selected components and the files of the configuration
// directory or of the executable's directory.

#include "support/InstalledTree.h"
#include "support/TempTree.h"

#include <string>

namespace Quarn::Monitor::Testing
{
struct MonitorTestTree
{
    TestSupport::TempTree tree;

    // <root>/var/opt/Quarn/config/
    std::string configDirectory() const { return tree.path("var/opt/Quarn/config") + "/"; }
    // <root>/opt/Quarn/bin/, where the program lies
    std::string executableDirectory() const { return tree.path("opt/Quarn/bin") + "/"; }

    // The installer's list, e.g. "agent,scheduler,monitor" (before InstallPaths is built).
    void selectComponents(const std::string& components) const
    {
        tree.write("etc/opt/Quarn/registry/HKEY_LOCAL_MACHINE/SOFTWARE/WOW6432Node/Microsoft/Windows/"
                   "CurrentVersion/Uninstall/Quarn_is1.reg",
                   "Inno Setup: Selected Components=" + components + "\n");
    }

    // An XML configuration file holding the given elements inside <config>.
    std::string writeConfig(const std::string& directory, const std::string& name,
                            const std::string& body) const
    {
        const std::string path = directory + name;
        writeFile(path, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<config>" + body + "</config>\n");
        return path;
    }

    static void writeFile(const std::string& path, const std::string& content)
    {
        TestSupport::writeTextFile(path, content);
    }
};
} // namespace Quarn::Monitor::Testing
