#pragma once

// The toolset's cl.exe on Linux: runs Debian's clang-cl with the cl.exe command
// line for the Linux target of the program's folder (bin/Hostx64/x64 or
// bin/Hostx64/x86). Like the real driver it prints each source file's name
// first, ends every output line with CR LF, writes the compiler's diagnostics to
// standard output and returns the compiler's exit code. It starts no program but
// the compiler, its one child, which gets this process's environment and
// standard input and runs in its process group.

#include <string>
#include <vector>

namespace Quarn::Tools
{
class ClStandin
{
public:
    // `executable` is the path this program was started by; `arguments` the
    // cl.exe command line. Returns the exit code to end with: the compiler's
    // (128 + the signal's number when a signal ended it), 2 when clang-cl is not
    // installed or cannot be started.
    static int run(const std::string& executable, const std::vector<std::string>& arguments);

    // "i686-pc-linux-gnu" when the program's folder is "x86", otherwise
    // "x86_64-pc-linux-gnu".
    static std::string targetOf(const std::string& executable);

    // The arguments with each "@file" replaced by the arguments the file holds,
    // as cl.exe reads a response file: UTF-16 little-endian after its byte-order
    // mark, or UTF-8 (with or without one), each line split with the Windows
    // run-time rules. A file that cannot be read stays as its argument, for the
    // compiler to report.
    static std::vector<std::string> expandResponseFiles(const std::vector<std::string>& arguments);

private:
    // Starts the compiler with its output on a pipe and copies that output, its
    // line endings converted, to standard output; returns the exit code.
    static int runCompiler(const std::string& compiler, const std::vector<std::string>& arguments);
    static int exitCodeOf(int status);
};
} // namespace Quarn::Tools
