/*
 * Maps a build status number to its display name, and leaves the check of whether one status may
 * follow another to JobItemState.
 */
#include "utils/Build/BuildJobItemStatus.h"

#include "utils/Build/JobItemState.h"

namespace Quarn::Utils::Build
{
std::string getBuildStatusText(int status)
{
    switch (status)
    {
    case Pending:
        return "Pending";
    case Running:
        return "Running";
    case Failed:
        return "Failed";
    case Cancelling:
        return "Cancelling";
    case Cancelled:
        return "Cancelled";
    case Succeeded:
        return "Succeded";
    // Any number outside the listed states gives "Unknown".
    default:
        return "Unknown";
    }
}

bool isBuildStatusChangeAllowed(int from, int to)
{
    return JobItemState::isBuildStatusMove(from, to);
}
} // namespace Quarn::Utils::Build
