#pragma once

// What names the compiler that a build environment's cl.exe runs, so that the
// cache key changes with it: the real clang binary (its resolved path, size and
// modification time) that the cl.exe stand-in finds with the environment's
// PATH, and the stand-in itself (the digest of its bytes). A compiler upgrade,
// another clang-cl first on the PATH or a changed stand-in each give another
// identity. Nothing of the installation is in it: the same clang package and a
// copy of the same stand-in, wherever it is installed and whenever copied, give
// the same identity, so that every agent keys the same job alike.

#include <map>
#include <string>

namespace Quarn::Utils::Build
{
class CompilerIdentity
{
public:
    // "<clang's resolved path>:<size>:<modified>|cl.exe:<SHA-1 of its bytes>"
    // (time in microseconds since the epoch; a file that cannot be read stands
    // as "missing"), clang found on the variables' PATH (this process's PATH
    // when they hold none). The empty text when `clExe` is empty.
    static std::string of(const std::map<std::string, std::string>& variables, const std::string& clExe);

private:
    // "<size>:<modified>", or "missing".
    static std::string stampOf(const std::string& path);
    // The SHA-1 digest of the file's bytes in lower-case hex, or "missing".
    static std::string digestOf(const std::string& path);
};
} // namespace Quarn::Utils::Build
