/*
 * Implements the shared JSON helpers: parsing a received text into an object after a bounds scan,
 * typed access that throws on missing or wrong-kind values, key/value arrays, and a final text
 * step that forces well-formed UTF-8. Writers build objects with newObject and the header's
 * templates and then call stringify. Readers start from parseObject and then use the read
 * functions, which report each problem as a Poco exception.
 */
#include "utils/Messages/MsgJson.h"
#include "utils/Messages/JsonPreScan.h"

#include "utils/Messages/MsgKeys.h"

#include <Poco/Exception.h>
#include <Poco/JSON/ParseHandler.h>
#include <Poco/JSON/Parser.h>

#include <cmath>
#include <sstream>

namespace Quarn::Utils::Messages::MsgJson
{
Poco::JSON::Object::Ptr parseObject(const std::string& text)
{
    // This is the same scan that MsgCreator::create runs, so a caller that did not scan first is
    // still refused before parsing.
    const JsonPreScan scan(text, MsgKeys::MsgName);
    if (!scan.withinLimits())
        throw Poco::DataFormatException(scan.why());
    // The false argument means the parsed objects do not keep the key order of the text.
    Poco::JSON::ParseHandler::Ptr handler = new Poco::JSON::ParseHandler(false);
    Poco::JSON::Parser parser(handler);
    Poco::Dynamic::Var result = parser.parse(text);
    // extract() throws "Can not extract empty value." and
    // "Can not convert %s to %s." for the two failures.
    return result.extract<Poco::JSON::Object::Ptr>();
}

Poco::JSON::Object::Ptr newObject()
{
    return new Poco::JSON::Object(0);
}

void requireObject(const Poco::JSON::Object::Ptr& object)
{
    if (object.isNull())
        throw Poco::NullPointerException();
}

Poco::JSON::Array::Ptr readArray(const Poco::JSON::Object::Ptr& object, const std::string& key)
{
    // getArray gives null both for a missing key and for a value that is not an array, so one
    // check covers both cases.
    Poco::JSON::Array::Ptr array = object->getArray(key);
    if (array.isNull())
        throw Poco::NullPointerException();
    return array;
}

Poco::JSON::Object::Ptr objectAt(const Poco::JSON::Array::Ptr& array, unsigned int index)
{
    return array->get(index).extract<Poco::JSON::Object::Ptr>();
}

Poco::Dynamic::Array keyValueArray(const std::map<std::string, std::string>& map)
{
    return toArray(map,
                   [](const std::pair<const std::string, std::string>& entry)
                   {
                       // Each pair becomes a small object: the pair ("k1", "v1") gives
                       // {"key":"k1","value":"v1"}.
                       Poco::JSON::Object::Ptr element = newObject();
                       element->set(MsgKeys::Key, entry.first);
                       element->set(MsgKeys::Value, entry.second);
                       return Poco::Dynamic::Var(element);
                   });
}

void readKeyValueArray(const Poco::JSON::Object::Ptr& object, const std::string& key,
                       std::map<std::string, std::string>& map)
{
    forEachObject(object, key,
                  [&map](const Poco::JSON::Object::Ptr& element)
                  {
                      // "value" is read first, so an element that lacks both keys reports the
                      // missing value.
                      std::string value = readValue<std::string>(element, MsgKeys::Value);
                      // operator[] overwrites, so when two elements carry the same key, the later
                      // value wins.
                      map[readValue<std::string>(element, MsgKeys::Key)] = value;
                  });
}

namespace
{
const std::string ReplacementCharacter{"\xEF\xBF\xBD"};

// The well-formed multi-byte sequences by their first byte: the sequence's
// length and the range of its second byte (the later bytes are 80..BF). No
// overlong forms, no surrogates, nothing above U+10FFFF.
struct LeadByte
{
    unsigned char first;
    unsigned char last;
    std::size_t length;
    unsigned char secondLow;
    unsigned char secondHigh;
};

constexpr LeadByte LeadBytes[]{
    {0xC2, 0xDF, 2, 0x80, 0xBF}, {0xE0, 0xE0, 3, 0xA0, 0xBF}, {0xE1, 0xEC, 3, 0x80, 0xBF},
    {0xED, 0xED, 3, 0x80, 0x9F}, {0xEE, 0xEF, 3, 0x80, 0xBF}, {0xF0, 0xF0, 4, 0x90, 0xBF},
    {0xF1, 0xF3, 4, 0x80, 0xBF}, {0xF4, 0xF4, 4, 0x80, 0x8F},
};

// The length of the well-formed UTF-8 sequence at `pos`, 0 when there is none.
std::size_t sequenceLength(const std::string& text, std::size_t pos)
{
    // Bytes are read as unsigned, so that comparisons with 0x80 and with the table hold for bytes
    // that a plain char may store as negative.
    const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(pos);
    if (lead < 0x80)
        return 1;
    for (const LeadByte& range : LeadBytes)
    {
        if (lead < range.first || lead > range.last)
            continue;
        // A sequence that would run past the end gives 0 (a lead byte as the last byte of the
        // text, for example), and so does a second byte out of its row's range.
        if (pos + range.length > text.size() || byte(pos + 1) < range.secondLow ||
            byte(pos + 1) > range.secondHigh)
            return 0;
        // Bytes after the second are checked only against the continuation range.
        for (std::size_t i = 2; i < range.length; ++i)
            if (byte(pos + i) < 0x80 || byte(pos + i) > 0xBF)
                return 0;
        return range.length;
    }
    // A byte of 0x80 or above that no row covers starts no sequence.
    return 0;
}
} // namespace

std::string toWellFormedUtf8(std::string text)
{
    std::size_t pos = 0;
    std::size_t length;
    // The well-formed prefix is scanned first, so well-formed text returns with no copy beyond the
    // by-value argument.
    while (pos < text.size() && (length = sequenceLength(text, pos)) != 0)
        pos += length;
    if (pos == text.size())
        return text;

    // Take "ab" followed by a lone lead byte and then "c". The first loop stops at 2, so result
    // starts as "ab". The lead byte fails because 'c' is not a valid second byte and becomes one
    // replacement, and then "c" is copied.
    std::string result = text.substr(0, pos);
    while (pos < text.size())
    {
        length = sequenceLength(text, pos);
        if (length == 0)
        {
            result += ReplacementCharacter;
            // This advances only one byte, so the byte after a bad one is examined afresh and may
            // start a valid sequence of its own.
            ++pos;
        }
        else
        {
            result.append(text, pos, length);
            pos += length;
        }
    }
    return result;
}

std::string stringify(const Poco::JSON::Object& object)
{
    std::ostringstream stream;
    // The UTF-8 step runs over the whole written text, so invalid bytes in any string value are
    // replaced, whatever key holds them.
    object.stringify(stream, 2, 1);
    return toWellFormedUtf8(stream.str());
}
} // namespace Quarn::Utils::Messages::MsgJson
