#pragma once

// What names the compiler that a build environment's cl.exe runs, so that the
// cache key changes with it: the real clang binary (its resolved path, size and
// modification time) that the cl.exe stand-in finds with the environment's
// PATH, and the stand-in itself (its size and modification time). A compiler
// upgrade, another clang-cl first on the PATH or a changed stand-in each give
// another identity.

#include <map>
#include <string>

namespace Quarn::Utils::Build
{
class CompilerIdentity
{
public:
    // "<clang's resolved path>:<size>:<modified>|cl.exe:<size>:<modified>" (times
    // in microseconds since the epoch; a file that cannot be found stands as
    // "missing"), found on the variables' PATH (this process's PATH when they
    // hold none). The empty text when `clExe` is empty.
    static std::string of(const std::map<std::string, std::string>& variables, const std::string& clExe);

private:
    // "<size>:<modified>", or "missing".
    static std::string stampOf(const std::string& path);
};
} // namespace Quarn::Utils::Build
