#pragma once

// Finds the clang-cl that the toolset's cl.exe runs, without starting a program.
// The cl.exe stand-in uses it to pick its compiler and the build environments
// use it to name that compiler in their identity, so both always agree. Plain
// C++ over POSIX calls: the stand-in links nothing else.

#include <string>

namespace Quarn::Platform
{
class ClangClLocator
{
public:
    // `systemPrefix` is where the versioned compilers are installed ("/usr").
    explicit ClangClLocator(std::string systemPrefix = "/usr");

    // The first executable file "clang-cl" in the directories of `searchPath` (a
    // PATH value; empty entries are skipped); without one the newest versioned
    // install: <prefix>/lib/llvm-<n>/bin/clang-cl or <prefix>/bin/clang-cl-<n>
    // with the highest number <n> (all digits), the llvm folder's first for the
    // same <n>. The path as found (links not resolved), or the empty text.
    std::string find(const std::string& searchPath) const;

private:
    std::string findOnSearchPath(const std::string& searchPath) const;
    std::string findNewestVersioned() const;

    std::string prefix;
};
} // namespace Quarn::Platform
