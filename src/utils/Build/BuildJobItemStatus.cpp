#include "utils/Build/BuildJobItemStatus.h"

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
    default:
        return "Unknown";
    }
}

bool isBuildStatusChangeAllowed(int from, int to)
{
    if (from == to)
        return true;
    switch (from)
    {
    case Pending:
        return to == Running || to == Failed || to == Cancelling || to == Cancelled;
    case Running:
        return to == Failed || to == Cancelling || to == Cancelled || to == Succeeded;
    case Cancelling:
        return to == Cancelled;
    default:
        return false;
    }
}
} // namespace Quarn::Utils::Build
