#pragma once

// Log lines of the message classes, defined once.

namespace Quarn::Utils::Messages::MsgTexts
{
// A status message's new cache entries whose hashes do not form a cache key are
// dropped: count, agent host name, agent identifier.
inline constexpr const char* DroppedCacheEntries =
    "Dropped %u new cache entries with malformed hashes from the status of Agent '%s' (%s)";

// A message text refused before it is parsed.
inline constexpr const char* JsonTooDeep = "nested deeper than %d levels";
inline constexpr const char* JsonTooManyValues = "more than %z values in %z bytes";
inline constexpr const char* MessageTooLong = "a message '%s' of %z bytes; the limit of its kind is %z bytes";
// A list longer than a message of its kind may carry: key, length, limit.
inline constexpr const char* ListTooLong =
    "the list '%s' holds %z entries; at most %z may travel in one message";
// The message, its length and why it is refused.
inline constexpr const char* MessageRefused = "Refusing a message of %z bytes unparsed: %s";
} // namespace Quarn::Utils::Messages::MsgTexts
