/*
 * Reads the version from the sidecar file beside the executable, no more than a small fixed size,
 * and accepts only four dot-separated decimal numbers.
 */
#include "platform/ExecutableVersion.h"

#include <Poco/NumberParser.h>
#include <Poco/String.h>
#include <Poco/StringTokenizer.h>

#include <fstream>
#include <sstream>

namespace Quarn::Platform
{
namespace
{
const char* const versionSidecarExtension = ".version";
const size_t maxSidecarSize = 256;
} // namespace

bool readExecutableVersion(const std::string& executablePath, std::array<unsigned, 4>& version)
{
    std::ifstream in(executablePath + versionSidecarExtension, std::ios::binary);
    if (!in)
        return false;
    // One byte beyond the limit is read, so a sidecar longer than 256 bytes shows up and is
    // refused.
    std::string text(maxSidecarSize + 1, '\0');
    in.read(&text[0], static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(in.gcount()));
    if (text.size() > maxSidecarSize)
        return false;
    Poco::StringTokenizer parts(Poco::trim(text), ".", Poco::StringTokenizer::TOK_TRIM);
    if (parts.count() != 4)
        return false;
    std::array<unsigned, 4> numbers{};
    for (size_t i = 0; i < 4; ++i)
    {
        // Digits only, so a sign or a space inside a part fails; each part must fit 16 bits, so
        // 65536 fails.
        if (parts[i].empty() || parts[i].find_first_not_of("0123456789") != std::string::npos ||
            !Poco::NumberParser::tryParseUnsigned(parts[i], numbers[i]) || numbers[i] > 0xFFFF)
            return false;
    }
    version = numbers;
    return true;
}
} // namespace Quarn::Platform
