#pragma once

// The project the hook's end-to-end tests build: C and C++ sources in
// sub-directories, a blank in a directory name, a ".cxx" source and a source
// below /opt named by its absolute path (which a compiler could read as the
// option "/o"). Linked, the program prints "sum=1111".

#include "support/InstalledTree.h"
#include "support/OptDirectory.h"

#include <string>
#include <vector>

namespace Quarn::TestSupport
{
struct MixedProject
{
    // What the linked program prints.
    static constexpr const char* kProgramOutput = "sum=1111\n";

    // The sources as the command line names them (relative to the project, the
    // last one absolute below /opt).
    std::vector<std::string> sources;
    // Their file names, in the same order.
    std::vector<std::string> names;

    // The compiler arguments that build every source into the project's "obj/":
    // "/c /nologo /EHsc /W3 /Foobj/" and the sources.
    std::vector<std::string> arguments() const;
    // The objects of the sources, relative to the project ("obj/<base name>.obj").
    std::vector<std::string> objects() const;
};

// Writes the sources below project and optDirectory.
MixedProject writeMixedProject(const std::string& project, const OptDirectory& optDirectory);
// Links the project's objects with clang++ into <project>/program.
ProgramRun linkMixedProject(const std::string& project, const MixedProject& sources);
} // namespace Quarn::TestSupport
