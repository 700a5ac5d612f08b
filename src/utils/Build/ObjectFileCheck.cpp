/*
 * Checks object files by descriptor, opening them through Platform::openRegularFileForReading so
 * that no link is followed and only regular files pass. inputSize stats that descriptor.
 * fileIsObjectOf reads at most the first 20 bytes and gives them to isObjectOf, which tests the
 * ELF identification, byte order, file type and machine fields. adopt copies the file into a
 * temporary file beside it and renames that copy over the path, returning an error text, or empty
 * on success.
 */
#include "utils/Build/ObjectFileCheck.h"

#include "platform/FileSystem.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Quarn::Utils::Build
{
namespace
{
// Covers e_ident (16 bytes), e_type and e_machine of the ELF header; e_machine, the last field
// read, ends at byte 20.
constexpr std::size_t kHeaderBytes = 20;
constexpr unsigned char kElfClass32 = 1;
constexpr unsigned char kElfClass64 = 2;
constexpr unsigned char kLittleEndian = 1;
constexpr unsigned kRelocatable = 1; // ET_REL
constexpr unsigned kMachineI386 = 3;
constexpr unsigned kMachineX8664 = 62;

// Reads a little-endian 16-bit field: bytes 0x3E and 0x00 at 18 and 19 give 62. The caller must
// make sure that at + 1 lies inside the header.
unsigned halfWordAt(const std::string& header, std::size_t at)
{
    return static_cast<unsigned char>(header[at]) | (static_cast<unsigned char>(header[at + 1]) << 8);
}

std::string readHeader(const std::string& path)
{
    // ~0ull is the largest bound, so the size is not limited here.
    const int fd = Platform::openRegularFileForReading(path, ~0ull);
    if (fd < 0)
        return std::string();
    std::string header(kHeaderBytes, '\0');
    const ssize_t count = ::read(fd, header.data(), header.size());
    ::close(fd);
    // A short read keeps only the bytes read, and a failed read (-1) gives an empty string;
    // isObjectOf rejects both when fewer than 20 bytes remain.
    header.resize(count > 0 ? static_cast<std::size_t>(count) : 0);
    return header;
}
} // namespace

unsigned long long ObjectFileCheck::inputSize(const std::string& path)
{
    const int fd = Platform::openRegularFileForReading(path, ~0ull);
    if (fd < 0)
        return 0;
    struct stat info;
    // A failed fstat reports 0, the same as a missing file.
    const bool known = ::fstat(fd, &info) == 0;
    ::close(fd);
    return known ? static_cast<unsigned long long>(info.st_size) : 0;
}

bool ObjectFileCheck::isObjectOf(const std::string& header, const std::string& architecture)
{
    // Bytes 0 to 3 must hold the ELF magic number.
    if (header.size() < kHeaderBytes || header.compare(0, 4,
                                                       "\x7f"
                                                       "ELF") != 0)
        return false;
    const auto elfClass = static_cast<unsigned char>(header[4]);
    // Only little-endian files (EI_DATA, byte 5) that are relocatable (e_type, at 16) pass, so
    // executables and shared objects fail here.
    if (static_cast<unsigned char>(header[5]) != kLittleEndian || halfWordAt(header, 16) != kRelocatable)
        return false;
    const unsigned machine = halfWordAt(header, 18);
    if (architecture == "x64")
        return elfClass == kElfClass64 && machine == kMachineX8664;
    if (architecture == "x86")
        return elfClass == kElfClass32 && machine == kMachineI386;
    // Any other architecture name accepts either class with any machine.
    return elfClass == kElfClass32 || elfClass == kElfClass64;
}

bool ObjectFileCheck::fileIsObjectOf(const std::string& path, const std::string& architecture)
{
    return isObjectOf(readHeader(path), architecture);
}

std::string ObjectFileCheck::adopt(const std::string& path, unsigned long long maxBytes)
{
    const int from = Platform::openRegularFileForReading(path, maxBytes);
    if (from < 0)
    {
        // errno is saved at once, before another call can change it; EFBIG and EINVAL from the
        // open get texts of their own.
        const int error = errno;
        if (error == EFBIG)
            return "larger than " + std::to_string(maxBytes) + " bytes";
        return error == EINVAL ? std::string("not a regular file") : std::string(std::strerror(error));
    }
    std::string temporary;
    const int to = Platform::createTemporaryFileBeside(path, 0664, temporary);
    if (to < 0)
    {
        const std::string why = std::strerror(errno);
        ::close(from);
        return why;
    }
    // The source is closed before the copy's close result is taken, and both descriptors are
    // closed whatever the copy's result.
    const bool copied = Platform::copyDescriptor(from, to, maxBytes) == 0;
    ::close(from);
    const bool closed = ::close(to) == 0;
    if (!copied || !closed)
    {
        ::unlink(temporary.c_str());
        // When the copy succeeded, the failure was in closing the new file.
        return copied ? std::string("cannot be copied")
                      : "cannot be read, or larger than " + std::to_string(maxBytes) + " bytes";
    }
    // rename replaces the path in one step, so readers see either the old file or the whole copy;
    // on failure the temporary is removed and the original is left in place.
    if (::rename(temporary.c_str(), path.c_str()) != 0)
    {
        const std::string why = std::strerror(errno);
        ::unlink(temporary.c_str());
        return why;
    }
    return std::string();
}
} // namespace Quarn::Utils::Build
