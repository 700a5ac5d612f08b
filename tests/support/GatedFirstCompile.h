#pragma once

#include "support/InstalledTree.h"

#include <string>
#include <vector>

namespace Quarn::TestSupport
{
// The first agent compile of main.cpp in the tree waits at a gate until the
// test opens it; every later compile runs at once. The gates live in a folder
// a confined compile may write.
class GatedFirstCompile
{
public:
    explicit GatedFirstCompile(const InstalledTree& tree);
    // The gates in `gateTree`, the first compile of main.cpp by any of the
    // agents of the trees waiting there; the trees' compilers stay alike
    // (wrapAgentCompiles), so that both agents key a job alike.
    GatedFirstCompile(const InstalledTree& gateTree, const std::vector<const InstalledTree*>& trees);
    ~GatedFirstCompile();
    GatedFirstCompile(const GatedFirstCompile&) = delete;
    GatedFirstCompile& operator=(const GatedFirstCompile&) = delete;

    // "started" once the gated compile waits.
    bool reached(const std::string& name) const;
    // "go" lets it on.
    void open(const std::string& name) const;

private:
    std::string marker(const std::string& name) const { return folder + "/" + name; }

    std::string folder;
};
} // namespace Quarn::TestSupport
