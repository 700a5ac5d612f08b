#pragma once

// Opening a file that a program appends to, in a folder where other accounts
// may make names too (the shared log folder): never through a link, never a
// file that another account made or that is reached by another name.

#include <cstdint>
#include <string>

namespace Quarn::Platform
{
// Opens `path` for appending when it is a regular file of this process's user
// that no other name leads to, or creates it exclusively (O_CREAT|O_EXCL,
// `mode`, the umask applies) when nothing is at the name. No link is followed
// and nothing but a regular file is ever opened for writing (a FIFO at the
// name cannot block the caller: one without a reader fails with ENXIO). Returns a write-only descriptor in
// append mode, or -1 with errno set: ELOOP for a link at the name, EINVAL for anything but a regular file,
// EPERM for another account's file or one with more than one name; any other errno value is the system's.
int openOwnFileForAppending(const std::string& path, int mode);

// The size of the file open at `descriptor`; 0 when it cannot be told.
std::uint64_t sizeOfOpenFile(int descriptor);
// Writes all of `data` to `descriptor`, going on after an interrupted or a
// partial write; `written` grows by every byte written, also on failure.
// Returns 0, or the errno value of the write that failed (EIO for one that
// wrote nothing).
int writeAllTo(int descriptor, const std::string& data, std::uint64_t& written);
// Closes a descriptor that one of the functions above gave.
void closeDescriptor(int descriptor);
} // namespace Quarn::Platform
