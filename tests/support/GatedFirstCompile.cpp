/*
 * Gates the first main.cpp compile by wrapping each tree's agent compiler in a shell snippet that
 * works with marker files in one shared folder. The compile that manages to create the directory
 * 'first' touches 'started', then polls every 0.02 seconds for 'go'. Because mkdir succeeds only
 * once, every other compile, and every other source, goes straight to the real compiler.
 */
#include "support/GatedFirstCompile.h"

#include "platform/ProcessConfinement.h"

#include <Poco/Environment.h>
#include <Poco/File.h>

#include <cstdlib>
#include <sys/stat.h>

namespace Quarn::TestSupport
{
GatedFirstCompile::GatedFirstCompile(const InstalledTree& tree) : GatedFirstCompile(tree, {&tree}) {}

GatedFirstCompile::GatedFirstCompile(const InstalledTree& gateTree,
                                     const std::vector<const InstalledTree*>& trees)
    : folder(gateTree.path("gates"))
{
    Poco::File(folder).createDirectories();
    ::chmod(folder.c_str(), 0777);
    Poco::Environment::set(Platform::ProcessConfinement::kTestWritableVariable, folder);
    for (const InstalledTree* tree : trees)
        wrapAgentCompiles(*tree, "case \"$*\" in *main.cpp*) if mkdir '" + marker("first") +
                                     "' 2>/dev/null; then touch '" + marker("started") + "'; while [ ! -e '" +
                                     marker("go") + "' ]; do sleep 0.02; done; fi;; esac\n" +
                                     "exec \"$real\" \"$@\"\n");
}

GatedFirstCompile::~GatedFirstCompile()
{
    ::unsetenv(Platform::ProcessConfinement::kTestWritableVariable);
}

bool GatedFirstCompile::reached(const std::string& name) const
{
    return Poco::File(marker(name)).exists();
}

void GatedFirstCompile::open(const std::string& name) const
{
    writeTextFile(marker(name), "");
}
} // namespace Quarn::TestSupport
