#pragma once

#include <array>
#include <string>

namespace Quarn::Platform
{
// The product version of an executable: four 16-bit numbers. On Linux it is kept
// in a sidecar file "<executable>.version" holding the four numbers joined by dots
// ("14.38.33130.0"). Returns false, leaving `version` unchanged, when there is
// no sidecar or it does not hold exactly four numbers of 0..65535.
bool readExecutableVersion(const std::string& executablePath, std::array<unsigned, 4>& version);
} // namespace Quarn::Platform
