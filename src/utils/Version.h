#pragma once

#include <Poco/Types.h>

#include <string>

namespace Quarn::Utils
{
// A four-part version number ("2.0.2.1"), as the programs state it in the
// handshake and as tool-version texts give it.
struct Version
{
    Version() = default;
    Version(Poco::UInt32 major, Poco::UInt32 minor, Poco::UInt32 revision, Poco::UInt32 hotfix);
    // Parses up to four dot-separated numbers; a part that is missing or not an
    // unsigned number reads as 0 ("," is accepted as thousands separator). Never throws.
    explicit Version(const std::string& text);

    // The four numbers joined by dots.
    std::string toString() const;

    Poco::UInt32 major = 0;
    Poco::UInt32 minor = 0;
    Poco::UInt32 revision = 0;
    Poco::UInt32 hotfix = 0;
};
} // namespace Quarn::Utils
