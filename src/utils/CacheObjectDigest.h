#pragma once

// The digest of an object file in the agent's store: a CRC-32 of its bytes and
// its size. It is taken when the file enters the store, kept in a small file
// beside it ("<key>.crc" beside "<key>.obj") and checked before the object is
// served; between agents its text travels with the object it describes.

#include <Poco/Types.h>

#include <string>

namespace Quarn::Utils
{
class CacheObjectDigest
{
public:
    CacheObjectDigest() = default;
    CacheObjectDigest(Poco::UInt32 crcValue, Poco::UInt64 sizeValue) : crc(crcValue), size(sizeValue) {}

    // The digest of a file's bytes; false when the file cannot be read.
    static bool ofFile(const std::string& path, CacheObjectDigest& digest);

    // "crc32:" and eight lower-case hexadecimal digits; the size is not part of it.
    std::string text() const;
    // Reads the text form; false for any other text.
    static bool fromText(const std::string& text, Poco::UInt64 size, CacheObjectDigest& digest);

    // The digest file of a store file: its name with the extension "crc".
    static std::string digestFilePath(const std::string& storeFile);
    // The content of a digest file: the text form, a blank, the size and a line end.
    std::string fileContent() const;
    // Reads a digest file; false when it is missing, unreadable or not of the form.
    static bool readFile(const std::string& digestFile, CacheObjectDigest& digest);

    // True when the file holds `size` bytes whose CRC-32 is `crc`. The size is
    // compared first, so a file of the wrong size is not read.
    bool matchesFile(const std::string& path) const;

    Poco::UInt32 getCrc() const { return crc; }
    Poco::UInt64 getSize() const { return size; }
    bool operator==(const CacheObjectDigest& other) const { return crc == other.crc && size == other.size; }
    bool operator!=(const CacheObjectDigest& other) const { return !(*this == other); }

private:
    Poco::UInt32 crc = 0;
    Poco::UInt64 size = 0;
};
} // namespace Quarn::Utils
