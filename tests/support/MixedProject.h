#pragma once

// The project the hook's end-to-end tests build: C and C++ sources in
// sub-directories, a blank in a directory name, a ".cxx" source and a source
// below /opt named by its absolute path (which a compiler could read as the
// option "/o"). Linked, the program prints "sum=1111".

#include <string>
#include <vector>

namespace Quarn::TestSupport
{
// A directory below /opt, removed again with its contents; path is empty when
// /opt is not writable.
class OptDirectory
{
public:
    OptDirectory();
    ~OptDirectory();
    OptDirectory(const OptDirectory&) = delete;
    OptDirectory& operator=(const OptDirectory&) = delete;
    std::string path;
};

struct MixedProject
{
    // The sources as the command line names them (relative to the project, the
    // last one absolute below /opt).
    std::vector<std::string> sources;
    // Their file names, in the same order.
    std::vector<std::string> names;
};

// Writes the sources below project and optDirectory.
MixedProject writeMixedProject(const std::string& project, const OptDirectory& optDirectory);
} // namespace Quarn::TestSupport
