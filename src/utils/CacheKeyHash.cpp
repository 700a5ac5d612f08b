/*
 * Computes the SHA-1 hex digests that make up the two halves of a cache key. Text is added to a
 * CacheKeyDigest in one call. Files are pulled through digestOfBlocks in fixed-size blocks, either
 * from a stream or from a descriptor opened without links, so the same bytes give the same digest
 * by every route. Each public entry runs its work inside CacheLog::guarded. Any exception is
 * therefore logged under the operation's prefix instead of escaping, and because the hash is
 * assigned only after finish succeeds, the caller gets an empty string.
 */
#include "utils/CacheKeyHash.h"

#include "platform/FileSystem.h"
#include "utils/CacheConstants.h"
#include "utils/CacheKeyDigest.h"
#include "utils/CacheLog.h"

#include <Poco/Exception.h>

#include <cerrno>
#include <fstream>
#include <limits>
#include <memory>
#include <unistd.h>

namespace Quarn::Utils
{
namespace
{
// The digest of what `read` gives block by block: `read(block, size)` fills at
// most `size` bytes and returns how many, 0 at the end, and throws on an error.
template <typename Read> std::string digestOfBlocks(size_t blockBytes, Read read)
{
    // Local to one call; if the cryptography library failed on any add, finish throws here and the
    // exception reaches the caller's guard.
    CacheKeyDigest digest;
    // One block of blockBytes is allocated per digest and reused for every read; for files that is
    // 65536 bytes.
    std::unique_ptr<char[]> block(new char[blockBytes]);
    // The loop ends on the first read that returns 0. A 150000-byte file gives reads of 65536,
    // 65536 and 18928 bytes, then 0: three adds.
    for (size_t count; (count = read(block.get(), blockBytes)) > 0;)
        digest.add(block.get(), count);
    return digest.finish();
}
} // namespace

std::string CacheKeyHash::ofText(std::string_view text)
{
    std::string hash;
    CacheLog::guarded(CacheText::kErrHashString,
                      [&]
                      {
                          // Added in a single call; an empty view adds zero bytes and still yields
                          // a digest, not an empty result.
                          CacheKeyDigest digest;
                          digest.add(text.data(), text.size());
                          hash = digest.finish();
                      });
    return hash;
}

std::string CacheKeyHash::ofFile(const std::string& path)
{
    std::string hash;
    CacheLog::guarded(CacheText::kErrHashFile,
                      [&]
                      {
                          // Binary mode, so no line-end translation changes the bytes relative to
                          // the descriptor path.
                          std::ifstream file(path, std::ios::binary);
                          if (!file)
                              throw Poco::OpenFileException(path);
                          hash = digestOfBlocks(kFileBlockBytes,
                                                [&](char* block, size_t size)
                                                {
                                                    // A short final read sets eof and fail but still
                                                    // reports its bytes through gcount; the next read on
                                                    // the failed stream yields 0 and ends the loop, so
                                                    // only bad() counts as an error.
                                                    file.read(block, static_cast<std::streamsize>(size));
                                                    if (file.bad())
                                                        throw Poco::ReadFileException(path);
                                                    return static_cast<size_t>(file.gcount());
                                                });
                      });
    return hash;
}

std::string CacheKeyHash::ofFileWithoutLinks(const std::string& path)
{
    std::string hash;
    CacheLog::guarded(CacheText::kErrHashFile,
                      [&]
                      {
                          const int descriptor = Platform::openRegularFileForReading(
                              path, std::numeric_limits<unsigned long long>::max());
                          // A negative descriptor means the platform call refused or failed the
                          // open; the throw is logged by the guard and the hash stays empty.
                          if (descriptor < 0)
                              throw Poco::OpenFileException(path);
                          // The descriptor is closed on both the success and the error path, and
                          // the error is rethrown so the guard still logs it.
                          try
                          {
                              hash = ofDescriptor(descriptor, path);
                          }
                          catch (...)
                          {
                              ::close(descriptor);
                              throw;
                          }
                          ::close(descriptor);
                      });
    return hash;
}

std::string CacheKeyHash::ofDescriptor(int descriptor, const std::string& path)
{
    return digestOfBlocks(kFileBlockBytes,
                          [&](char* block, size_t size)
                          {
                              // A read interrupted by a signal (EINTR) is retried; any other
                              // failure throws, and 0 means the end of the file.
                              for (;;)
                              {
                                  const ssize_t count = ::read(descriptor, block, size);
                                  if (count >= 0)
                                      return static_cast<size_t>(count);
                                  if (errno != EINTR)
                                      throw Poco::ReadFileException(path);
                              }
                          });
}
} // namespace Quarn::Utils
