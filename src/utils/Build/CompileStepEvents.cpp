/*
 * Defaults of the compile step's hooks: only the cancellation test and the launch-failure text do
 * anything, and the rest are empty so that a caller overrides just the points it needs.
 */
#include "utils/Build/CompileStepEvents.h"

#include "utils/Build/BuildProcessInfo.h"

namespace Quarn::Utils::Build
{
CompileStepEvents::~CompileStepEvents() = default;

bool CompileStepEvents::stopBeforeLaunch(BuildJobItemMSVS& item)
{
    // Reads the status once, so both comparisons see the same value.
    const BuildStatus status = item.getBuildStatus();
    return status == Cancelling || status == Cancelled;
}

void CompileStepEvents::variablesReady(const VCVarsMap&) {}

void CompileStepEvents::beforeLaunch(BuildJobItemMSVS&) {}

std::string CompileStepEvents::launchFailed(const Poco::Exception& exception)
{
    return exception.displayText();
}

void CompileStepEvents::checkingStatus(const BuildProcessInfo&) {}

void CompileStepEvents::stillRunning(const BuildProcessInfo&) {}

void CompileStepEvents::killing(const BuildProcessInfo&) {}

void CompileStepEvents::returned(const BuildProcessInfo&) {}
} // namespace Quarn::Utils::Build
