#include "utils/CacheKeyHash.h"

#include "platform/FileSystem.h"
#include "utils/CacheConstants.h"
#include "utils/CacheLog.h"

#include <Poco/Exception.h>
#include <Poco/SHA1Engine.h>

#include <cerrno>
#include <fstream>
#include <limits>
#include <unistd.h>

namespace Quarn::Utils
{
std::string CacheKeyHash::ofText(const std::string& text)
{
    std::string hash;
    CacheLog::guarded(CacheText::kErrHashString,
                      [&]
                      {
                          Poco::SHA1Engine engine;
                          engine.update(text);
                          hash = Poco::DigestEngine::digestToHex(engine.digest());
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
                          Poco::SHA1Engine engine;
                          char block[1000];
                          while (file.read(block, sizeof(block)) || file.gcount() > 0)
                              engine.update(block, static_cast<unsigned>(file.gcount()));
                          if (file.bad())
                              throw Poco::ReadFileException(path);
                          hash = Poco::DigestEngine::digestToHex(engine.digest());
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
    Poco::SHA1Engine engine;
    char block[65536];
    for (;;)
    {
        const ssize_t count = ::read(descriptor, block, sizeof(block));
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            throw Poco::ReadFileException(path);
        if (count == 0)
            return Poco::DigestEngine::digestToHex(engine.digest());
        engine.update(block, static_cast<unsigned>(count));
    }
}
} // namespace Quarn::Utils
