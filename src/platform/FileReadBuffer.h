#pragma once

// Memory that a file of megabytes is read into, kept for the next file. The
// process's own pages, backed by large pages where the system gives them:
// a text that is read several times over (a check, then a digest) costs less
// there than in the pages the system caches for the file, each of which is
// small and touched for the first time.
// What is read is the file's content when the read ended; nothing that
// shortens or grows the file meanwhile can harm the process.

#include <cstddef>
#include <string>
#include <string_view>

namespace Quarn::Platform
{
class FileReadBuffer
{
public:
    FileReadBuffer() = default;
    ~FileReadBuffer();
    FileReadBuffer(const FileReadBuffer&) = delete;
    FileReadBuffer& operator=(const FileReadBuffer&) = delete;

    // Reads all of the regular file at `path` in place of what the buffer
    // held, opened as openRegularFileForReading opens it (no link followed,
    // never waiting on a FIFO). False, the text empty, when it is no regular
    // file, cannot be read, or memory for it cannot be had.
    bool read(const std::string& path);
    // What the last read gave; valid until the next read or the buffer's end.
    std::string_view text() const { return {memory, size}; }
    // The bytes the buffer holds room for.
    size_t capacity() const { return room; }

private:
    // Room for at least `bytes`, keeping the first `kept` bytes held.
    bool grow(size_t bytes, size_t kept);
    void release();

    char* memory = nullptr;
    size_t room = 0;
    size_t size = 0;
};
} // namespace Quarn::Platform
