#pragma once

// The two halves of a cache key: the SHA-1 digest, in lower-case hex, of the
// text that names a compilation (its toolset and compiler arguments) and of its
// pre-processed file. Pure computation on the foundation: the compiler hook keys
// its jobs with it without the cache's database.

#include <cstddef>
#include <string>
#include <string_view>

namespace Quarn::Utils
{
class CacheKeyHash
{
public:
    // The digest of the text; empty when it cannot be made (the error is logged
    // as "Cache::createHashForString() exited with error").
    static std::string ofText(std::string_view text);
    // The digest of the file's bytes; empty when the file cannot be read (the
    // error is logged as "Cache::createHashForFile() exited with error").
    static std::string ofFile(const std::string& path);
    // The same for a regular file reached with no link on its way (where the
    // kernel cannot refuse links in the folders, at least the last part is no
    // link): a file in a folder that someone else may change leads nowhere else.
    static std::string ofFileWithoutLinks(const std::string& path);

private:
    // How much of a file is read at a time.
    static constexpr size_t kFileBlockBytes = 1 << 16;
    // The digest of what the open descriptor reads to its end; throws on a read error.
    static std::string ofDescriptor(int descriptor, const std::string& path);
};
} // namespace Quarn::Utils
