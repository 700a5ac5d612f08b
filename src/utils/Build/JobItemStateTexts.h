#pragma once

// Fixed texts of the job items' state moves: the names of the events and the
// line of a move that was not made. Defined here once; code and tests use these.

namespace Quarn::Utils::Build::Texts
{
// <event> <item> <build status> <scheduling status>
inline constexpr const char* STATE_MOVE_REFUSED =
    "State move refused: '%s' on '%s' while it is %s and scheduled as %d";
// <item> <build status> <status the hook reported>
inline constexpr const char* PROGRESS_MOVE_REFUSED =
    "The hook's report moves '%s' from %s to %s, which no job item does: not applied";
} // namespace Quarn::Utils::Build::Texts
