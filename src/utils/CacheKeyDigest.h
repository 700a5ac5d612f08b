#pragma once

// The file half of a cache key made from a file's bytes as they pass block by
// block (a copy as it is written), so that they are read once: the same
// digest, for the same bytes, as CacheKeyHash::ofFile makes by reading them.

#include <cstddef>
#include <memory>
#include <string>

namespace Quarn::Utils
{
class CacheKeyDigest
{
public:
    CacheKeyDigest();
    ~CacheKeyDigest();
    CacheKeyDigest(const CacheKeyDigest&) = delete;
    CacheKeyDigest& operator=(const CacheKeyDigest&) = delete;

    // Adds the next bytes; never throws (an error of the cryptography library
    // is kept for finish).
    void add(const char* bytes, std::size_t count);
    // The digest of every byte added, in lower-case hex; throws
    // Poco::SystemException when it could not be made. Nothing may be added
    // afterwards.
    std::string finish();

private:
    struct Context;
    std::unique_ptr<Context> context;
    bool failed = false;
};
} // namespace Quarn::Utils
