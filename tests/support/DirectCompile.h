#pragma once

// What the plain compiler makes of a source, to hold an accelerated build's
// objects against: the installed toolset's cl.exe run directly, and an object's
// code in a form that leaves out where it was compiled.

#include "support/InstalledTree.h"

#include <string>
#include <vector>

namespace Quarn::TestSupport
{
// Runs the tree's cl.exe (x64) in the directory with the arguments, as a build
// without the hook would.
ProgramRun compileDirectly(const InstalledTree& tree, const std::string& directory,
                           const std::vector<std::string>& arguments);
// The object file's disassembly with relocations and symbols, without the
// lines that name the file: equal for two compilations of the same code.
// Empty when the file cannot be read.
std::string objectCode(const std::string& objectPath);
} // namespace Quarn::TestSupport
