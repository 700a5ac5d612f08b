#pragma once

// A private installation for the monitor's tests: the platform tree, the
// installer's list of selected components and the files of the configuration
// directory or of the executable's directory.

#include "support/InstalledTree.h"
#include "support/TempTree.h"

#include <string>
#include <vector>

#include <pwd.h>
#include <unistd.h>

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

    // Who put the agent's dynamic file in the configuration directory, and how.
    struct PlantedAgentFile
    {
        const char* title;
        const char* account; // the owner of what lies at the name
        bool link;           // a link made by the account, to a file of root's
        bool read;           // whether the monitor reads it
    };

    // The accounts the rows name: the service account and a member of its group.
    static constexpr const char* kServiceAccount = "quarn";
    static constexpr const char* kMember = "quarn-dev-b";

    // A member's file and a member's link are refused; root's (this test's own
    // account) and the service account's are read.
    static std::vector<PlantedAgentFile> plantedAgentFiles()
    {
        return {{"a member's file", kMember, false, false},
                {"a member's link to a file of root's", kMember, true, false},
                {"root's file", "root", false, true},
                {"the service account's file", kServiceAccount, false, true}};
    }

    // Lays the agent's dynamic file, holding the uuid, as the row says (needs
    // root and the row's account). False when it could not be laid.
    bool plantAgentFile(const PlantedAgentFile& row, const std::string& uuid) const
    {
        const std::string path = configDirectory() + "quarn-agent.dynamic.xml";
        const std::string body = "<agent><uuid>" + uuid + "</uuid></agent>";
        const std::string written =
            writeConfig(configDirectory(), row.link ? "roots.xml" : "quarn-agent.dynamic.xml", body);
        if (row.link && ::symlink(written.c_str(), path.c_str()) != 0)
            return false;
        const struct passwd* owner = ::getpwnam(row.account);
        return owner != nullptr && ::lchown(path.c_str(), owner->pw_uid, owner->pw_gid) == 0;
    }
};
} // namespace Quarn::Monitor::Testing
