#include "utils/CacheKeyHash.h"

#include "utils/CacheConstants.h"
#include "utils/CacheLog.h"

#include <Poco/Exception.h>
#include <Poco/SHA1Engine.h>

#include <fstream>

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
} // namespace Quarn::Utils
