#pragma once

// What an object file that a compile left, or a peer sent, must be before an
// agent digests, caches, sends or delivers it: a regular file (no link, FIFO or
// device), no larger than the bound its caller keeps (the sandbox's bound of a
// file a compile writes), and an object file of the job's target (ELF
// relocatable: x86-64 for "x64", i386 for "x86").

#include <string>

namespace Quarn::Utils::Build
{
class ObjectFileCheck
{
public:
    // The size of the file at the path (followed by no link), 0 when there is none.
    static unsigned long long inputSize(const std::string& path);

    // Whether the first bytes of a file are the header of an object file of the
    // target architecture. An architecture of another name takes any ELF
    // relocatable object.
    static bool isObjectOf(const std::string& header, const std::string& architecture);
    // As isObjectOf, for the file at the path (followed by no link).
    static bool fileIsObjectOf(const std::string& path, const std::string& architecture);

    // Makes the object at the path the agent's own: opens it once without
    // following a link and without blocking, and only when it is a regular file
    // of at most maxBytes, then copies it from that descriptor into a new file
    // beside it which replaces it. What later reads the path reads that copy,
    // which no compile made or can change. Empty on success, else why not.
    static std::string adopt(const std::string& path, unsigned long long maxBytes);
};
} // namespace Quarn::Utils::Build
