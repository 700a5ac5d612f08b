#include "utils/CacheKeyDigest.h"

#include <Poco/DigestEngine.h>
#include <Poco/Exception.h>

#include <openssl/evp.h>

namespace Quarn::Utils
{
// SHA-1 through the system's cryptography library, which hashes the megabytes
// of a pre-processed file several times as fast as a portable implementation;
// the digest is the same.
struct CacheKeyDigest::Context
{
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> sha1{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
};

CacheKeyDigest::CacheKeyDigest() : context(std::make_unique<Context>())
{
    failed = !context->sha1 || EVP_DigestInit_ex(context->sha1.get(), EVP_sha1(), nullptr) != 1;
}

CacheKeyDigest::~CacheKeyDigest() = default;

void CacheKeyDigest::add(const char* bytes, std::size_t count)
{
    if (!failed && EVP_DigestUpdate(context->sha1.get(), bytes, count) != 1)
        failed = true;
}

std::string CacheKeyDigest::finish()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    const bool made = !failed && EVP_DigestFinal_ex(context->sha1.get(), digest, &length) == 1;
    failed = true;
    if (!made)
        throw Poco::SystemException("SHA-1 digest");
    return Poco::DigestEngine::digestToHex(Poco::DigestEngine::Digest(digest, digest + length));
}
} // namespace Quarn::Utils
