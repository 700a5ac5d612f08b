#pragma once

#include "support/InstalledTree.h"

#include <string>

namespace Quarn::TestSupport
{
// The first agent compile of main.cpp in the tree waits at a gate until the
// test opens it; every later compile runs at once. The gates live in a folder
// a confined compile may write.
class GatedFirstCompile
{
public:
    explicit GatedFirstCompile(const InstalledTree& tree);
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
