/*
 * Holds a four-part version and converts it to and from dotted text.
 */
#include "utils/Version.h"

#include "utils/StringUtils.h"

#include <Poco/Format.h>
#include <Poco/NumberParser.h>

#include <vector>

namespace Quarn::Utils
{
Version::Version(Poco::UInt32 majorValue, Poco::UInt32 minorValue, Poco::UInt32 revisionValue,
                 Poco::UInt32 hotfixValue)
    : major(majorValue), minor(minorValue), revision(revisionValue), hotfix(hotfixValue)
{
}

Version::Version(const std::string& text)
{
    std::vector<std::string> tokens;
    splitString(text, ".", SPLIT_IGNORE_EMPTY | SPLIT_TRIM, tokens);
    Poco::UInt32* const parts[] = {&major, &minor, &revision, &hotfix};
    for (size_t i = 0; i < tokens.size() && i < 4; ++i)
    {
        unsigned value = 0;
        if (Poco::NumberParser::tryParseUnsigned(tokens[i], value, ','))
            *parts[i] = value;
    }
}

std::string Version::toString() const
{
    return Poco::format("%u.%u.%u.%u", major, minor, revision, hotfix);
}
} // namespace Quarn::Utils
