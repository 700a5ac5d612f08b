#pragma once

// Log lines of the message classes, defined once.

namespace Quarn::Utils::Messages::MsgTexts
{
// A status message's new cache entries whose hashes do not form a cache key are
// dropped: count, agent host name, agent identifier.
inline constexpr const char* DroppedCacheEntries =
    "Dropped %u new cache entries with malformed hashes from the status of Agent '%s' (%s)";
} // namespace Quarn::Utils::Messages::MsgTexts
