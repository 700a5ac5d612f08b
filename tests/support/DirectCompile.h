#pragma once

// What the plain compiler makes of a source, to hold an accelerated build's
// objects against: the installed toolset's cl.exe run directly, in one step or
// in the two steps of a build through the agents, and an object's code in a form
// that leaves out where it was compiled. Beside them, the project the builds of
// heavy sources share: its folders, their options and their arguments.

#include "support/InstalledTree.h"

#include <string>
#include <vector>

namespace Quarn::TestSupport
{
// Runs the tree's cl.exe (x64) in the directory with the arguments, as a build
// without the hook would.
ProgramRun compileDirectly(const InstalledTree& tree, const std::string& directory,
                           const std::vector<std::string>& arguments);
// The object the tree's cl.exe makes of a source of the directory as a build
// through the agents makes it: pre-processed with the options (and "/P") to
// <work directory>/<source>.i, to which `appended` is added, then compiled with
// the options into `object` under the source's own file name (in a folder of
// its own), both with compileDirectly. The failing step's run, or the compile's.
ProgramRun compileAsTheAgentsDo(const InstalledTree& tree, const std::string& directory,
                                const std::string& source, const std::vector<std::string>& options,
                                const std::string& object, const std::string& appended = "");
// The object file's disassembly with relocations and symbols, without the
// lines that name the file: equal for two compilations of the same code.
// Empty when the file cannot be read.
std::string objectCode(const std::string& objectPath);

// <tree>/project, made with its folders obj/ (where the builds put their
// objects) and direct/ (where compileDirectlyTimed puts its own). Its path.
std::string makeProject(const InstalledTree& tree);
// The compiler's arguments for a build of the sources with the options into the
// project's folder given ("obj", "direct"): the options, "/Fo<folder>/", the sources.
std::vector<std::string> compileArguments(const std::vector<std::string>& options, const std::string& folder,
                                          const std::vector<std::string>& sources);
// The options of the builds of heavy sources: "/c /nologo /EHsc /O2".
std::vector<std::string> heavyBuildOptions();
// The standard headers that heavy sources include: algorithm, map, string, vector.
std::vector<std::string> heavyHeaders();

// Writes <stem><n>.cpp (n from 0 to count - 1) into the directory: sources that
// include the standard headers named (so their pre-processed inputs are large)
// and use some of them. Their names.
std::vector<std::string> writeHeavySources(const std::string& directory, const std::string& stem,
                                           size_t count, const std::vector<std::string>& headers);
// Compiles the sources of the project directly with the options into
// <project>/direct/ (expecting success); the seconds it took.
double compileDirectlyTimed(const InstalledTree& tree, const std::string& project,
                            const std::vector<std::string>& options, const std::vector<std::string>& sources);
// Expects each <project>/obj/<source's base name>.obj to be what the plain
// compiler makes of its source with the options: the one-step object that
// compileDirectlyTimed left in <project>/direct/, or the object of the two
// steps of the agents (made here beside it, only for an object that is not the
// one-step one).
void expectObjectsOfTheDirectCompile(const InstalledTree& tree, const std::string& project,
                                     const std::vector<std::string>& options,
                                     const std::vector<std::string>& sources);
} // namespace Quarn::TestSupport
