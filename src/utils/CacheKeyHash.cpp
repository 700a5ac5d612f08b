#include "utils/CacheKeyHash.h"

#include "platform/FileSystem.h"
#include "utils/CacheConstants.h"
#include "utils/CacheLog.h"

#include <Poco/DigestEngine.h>
#include <Poco/Exception.h>

#include <openssl/evp.h>

#include <cerrno>
#include <fstream>
#include <limits>
#include <memory>
#include <unistd.h>

namespace Quarn::Utils
{
namespace
{
// SHA-1 through the system's cryptography library, which hashes the megabytes
// of a pre-processed file several times as fast as a portable implementation;
// the digest is the same.
using Sha1Context = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

Sha1Context startSha1()
{
    Sha1Context context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha1(), nullptr) != 1)
        throw Poco::SystemException("SHA-1 digest");
    return context;
}

void updateSha1(const Sha1Context& context, const char* bytes, size_t count)
{
    if (EVP_DigestUpdate(context.get(), bytes, count) != 1)
        throw Poco::SystemException("SHA-1 digest");
}

// The digest in lower-case hex.
std::string finishSha1(const Sha1Context& context)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1)
        throw Poco::SystemException("SHA-1 digest");
    return Poco::DigestEngine::digestToHex(Poco::DigestEngine::Digest(digest, digest + length));
}

// The digest of what `read` gives block by block: `read(block, size)` fills at
// most `size` bytes and returns how many, 0 at the end, and throws on an error.
template <typename Read> std::string digestOfBlocks(size_t blockBytes, Read read)
{
    const Sha1Context context = startSha1();
    std::unique_ptr<char[]> block(new char[blockBytes]);
    for (size_t count; (count = read(block.get(), blockBytes)) > 0;)
        updateSha1(context, block.get(), count);
    return finishSha1(context);
}
} // namespace

std::string CacheKeyHash::ofText(std::string_view text)
{
    std::string hash;
    CacheLog::guarded(CacheText::kErrHashString,
                      [&]
                      {
                          const Sha1Context context = startSha1();
                          updateSha1(context, text.data(), text.size());
                          hash = finishSha1(context);
                      });
    return hash;
}

std::string CacheKeyHash::ofFile(const std::string& path)
{
    std::string hash;
    CacheLog::guarded(CacheText::kErrHashFile,
                      [&]
                      {
                          std::ifstream file(path, std::ios::binary);
                          if (!file)
                              throw Poco::OpenFileException(path);
                          hash = digestOfBlocks(kFileBlockBytes,
                                                [&](char* block, size_t size)
                                                {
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
                          if (descriptor < 0)
                              throw Poco::OpenFileException(path);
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
