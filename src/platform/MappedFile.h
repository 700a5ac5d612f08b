#pragma once

// A file's bytes seen in place, read-only: the view is made of the pages the
// system caches for the file, so a file of megabytes is neither copied into
// the process nor faulted into fresh memory page by page (a file mapping,
// its pages mapped at once).
// Only for a file that nothing shortens while it is seen, such as a program's
// own work file: a read past a shortened file's new end ends the process.

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

namespace Quarn::Platform
{
class MappedFile
{
public:
    // Maps the regular file at `path` when it holds at most `largest` bytes;
    // isOpen() tells whether it was mapped, isTooLarge() whether it was left
    // unmapped for its size (nothing of it is read then).
    explicit MappedFile(const std::string& path, size_t largest = std::numeric_limits<size_t>::max());
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    bool isOpen() const { return open; }
    bool isTooLarge() const { return tooLarge; }
    // The file's bytes as they were when it was mapped (empty for an empty
    // file); valid for the object's lifetime.
    std::string_view text() const { return {static_cast<const char*>(address), size}; }

private:
    void* address = nullptr;
    size_t size = 0;
    bool open = false;
    bool tooLarge = false;
};
} // namespace Quarn::Platform
