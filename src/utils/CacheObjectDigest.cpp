/*
 * Computes, stores and checks the CRC-32 and byte count of an object file in the agent's store.
 * ofFile reads the file to build a digest, and text and fromText convert the CRC to and from the
 * digest prefix followed by eight lower-case hex digits. fileContent and readFile write and parse
 * the one-line digest file that digestFilePath places beside the store file. matchesFile later
 * compares a stored digest with the file as it now is. Every parser returns false and leaves its
 * output untouched on any text it does not accept.
 */
#include "utils/CacheObjectDigest.h"

#include "utils/CacheConstants.h"

#include <Poco/Checksum.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/NumberParser.h>
#include <Poco/Path.h>

#include <cstdio>
#include <fstream>
#include <vector>

namespace Quarn::Utils
{
namespace
{
// 256 KiB, i.e. 262144 bytes per read.
constexpr std::size_t kReadBlockBytes = 256 * 1024;
// A digest file is one short line; anything longer is not one.
constexpr std::streamsize kMaxDigestFileBytes = 128;

// Accepts only '0'-'9' and 'a'-'f', so upper-case digits are refused and each digest has exactly
// one accepted text, the one text() writes; an empty string passes, but fromText has already fixed
// the length.
bool isLowerHex(const std::string& text)
{
    for (char c : text)
    {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}
} // namespace

bool CacheObjectDigest::ofFile(const std::string& path, CacheObjectDigest& digest)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return false;
    Poco::Checksum checksum(Poco::Checksum::TYPE_CRC32);
    std::vector<char> block(kReadBlockBytes);
    Poco::UInt64 total = 0;
    // Runs while a full block was read or a short one still gave bytes. A 300000-byte file is read
    // as 262144 bytes, then 37856 bytes (with eof set), then the loop stops.
    while (file.read(block.data(), static_cast<std::streamsize>(block.size())) || file.gcount() > 0)
    {
        checksum.update(block.data(), static_cast<unsigned>(file.gcount()));
        total += static_cast<Poco::UInt64>(file.gcount());
    }
    // Normal end leaves eof and fail set, so only bad() marks a read error.
    if (file.bad())
        return false;
    // Assigned only on success, so a caller's digest is unchanged when false is returned.
    digest = CacheObjectDigest(checksum.checksum(), total);
    return true;
}

std::string CacheObjectDigest::text() const
{
    char hex[9];
    // Zero-padded to eight digits, so a CRC of 0x1a2b gives "00001a2b"; the buffer holds those
    // eight digits and the terminator.
    std::snprintf(hex, sizeof(hex), "%08x", static_cast<unsigned>(crc));
    return std::string(CacheText::kDigestPrefix) + hex;
}

bool CacheObjectDigest::fromText(const std::string& value, Poco::UInt64 sizeValue, CacheObjectDigest& digest)
{
    const std::string prefix = CacheText::kDigestPrefix;
    // Exactly the prefix plus eight characters, and the prefix must match at the start.
    if (value.size() != prefix.size() + 8 || value.compare(0, prefix.size(), prefix) != 0)
        return false;
    const std::string hex = value.substr(prefix.size());
    unsigned parsed = 0;
    if (!isLowerHex(hex) || !Poco::NumberParser::tryParseHex(hex, parsed))
        return false;
    digest = CacheObjectDigest(static_cast<Poco::UInt32>(parsed), sizeValue);
    return true;
}

std::string CacheObjectDigest::digestFilePath(const std::string& storeFile)
{
    Poco::Path path(storeFile);
    // setExtension replaces the store file's extension, so "dir/key.obj" becomes "dir/key" with
    // the digest extension.
    path.setExtension(CacheText::kDigestExtension);
    return path.toString();
}

std::string CacheObjectDigest::fileContent() const
{
    // A size of 1024 gives the text form, a blank, "1024" and a newline, which readFile parses
    // back.
    return text() + " " + std::to_string(size) + "\n";
}

bool CacheObjectDigest::readFile(const std::string& digestFile, CacheObjectDigest& digest)
{
    std::ifstream file(digestFile, std::ios::binary);
    if (!file)
        return false;
    // At most kMaxDigestFileBytes are read; a longer file is cut there and must still end in a
    // newline at that point to go on.
    std::string content(static_cast<std::size_t>(kMaxDigestFileBytes), '\0');
    file.read(&content[0], kMaxDigestFileBytes);
    content.resize(static_cast<std::size_t>(file.gcount()));
    if (content.empty() || content.back() != '\n')
        return false;
    content.pop_back();
    const std::size_t blank = content.find(' ');
    if (blank == std::string::npos)
        return false;
    const std::string sizeText = content.substr(blank + 1);
    Poco::UInt64 sizeValue = 0;
    // The digit check refuses signs, blanks and other characters the parser might take; the parser
    // then refuses values above 2^64-1.
    if (sizeText.empty() || sizeText.find_first_not_of("0123456789") != std::string::npos ||
        !Poco::NumberParser::tryParseUnsigned64(sizeText, sizeValue))
        return false;
    return fromText(content.substr(0, blank), sizeValue, digest);
}

bool CacheObjectDigest::matchesFile(const std::string& path) const
{
    try
    {
        // Stat before read: a missing file throws a Poco exception and counts as no match, and a
        // wrong size avoids reading the file.
        if (Poco::File(path).getSize() != size)
            return false;
    }
    catch (const Poco::Exception&)
    {
        return false;
    }
    CacheObjectDigest actual;
    // Rereads the whole file and compares both the CRC and the size.
    return ofFile(path, actual) && actual == *this;
}
} // namespace Quarn::Utils
