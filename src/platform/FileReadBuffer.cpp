#include "platform/FileReadBuffer.h"

#include "platform/FileSystem.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Quarn::Platform
{
namespace
{
// The system's large page: the buffer starts on one and holds whole ones.
constexpr size_t kLargePage = size_t{2} << 20;

size_t roundedUp(size_t bytes)
{
    return (bytes + kLargePage - 1) / kLargePage * kLargePage;
}

// Fresh memory of `bytes` (a multiple of kLargePage) that starts on a large
// page; null when there is none.
char* alignedMemory(size_t bytes)
{
    void* mapped =
        ::mmap(nullptr, bytes + kLargePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        return nullptr;
    const auto start = reinterpret_cast<uintptr_t>(mapped);
    const uintptr_t aligned = (start + kLargePage - 1) / kLargePage * kLargePage;
    if (aligned > start)
        ::munmap(mapped, aligned - start);
    if (const size_t tail = start + kLargePage - aligned; tail > 0)
        ::munmap(reinterpret_cast<void*>(aligned + bytes), tail);
    // Only advice: where the system has no large pages the small ones serve.
    ::madvise(reinterpret_cast<void*>(aligned), bytes, MADV_HUGEPAGE);
    return reinterpret_cast<char*>(aligned);
}
} // namespace

FileReadBuffer::~FileReadBuffer()
{
    release();
}

void FileReadBuffer::release()
{
    if (memory)
        ::munmap(memory, room);
    memory = nullptr;
    room = 0;
}

bool FileReadBuffer::grow(size_t bytes, size_t kept)
{
    if (bytes <= room)
        return true;
    // Half again as much, so that a run of growing texts takes few new buffers.
    const size_t wanted = roundedUp(std::max(bytes, room + room / 2));
    char* fresh = wanted >= bytes ? alignedMemory(wanted) : nullptr;
    if (!fresh)
        return false;
    if (kept > 0)
        std::memcpy(fresh, memory, kept);
    release();
    memory = fresh;
    room = wanted;
    return true;
}

bool FileReadBuffer::read(const std::string& path)
{
    size = 0;
    const int descriptor = openRegularFileForReading(path, std::numeric_limits<unsigned long long>::max());
    if (descriptor < 0)
        return false;
    struct stat status
    {
    };
    // One byte more than the file holds, so that the read sees its end in the room it has.
    bool read = ::fstat(descriptor, &status) == 0 && grow(static_cast<size_t>(status.st_size) + 1, 0);
    while (read)
    {
        if (size == room && !grow(room + 1, size))
        {
            read = false;
            break;
        }
        const ssize_t count = ::read(descriptor, memory + size, room - size);
        if (count == 0)
            break;
        if (count < 0 && errno != EINTR)
            read = false;
        else if (count > 0)
            size += static_cast<size_t>(count);
    }
    ::close(descriptor);
    if (!read)
        size = 0;
    return read;
}
} // namespace Quarn::Platform
