#pragma once

#include "utils/MsgStreamSocket.h"
#include "utils/Version.h"

#include <string>

namespace Quarn::Monitor
{
// The monitor's side of the handshake with the scheduler: sends "Connect" with
// the cluster secret, the component name and the version and an empty info, and
// waits for "ConnectResponse". True when it arrived with status 0; a refusal is
// logged with the scheduler's description and status; no answer, or another
// message, gives false without a line of its own.
bool schedulerHandshake(Utils::MsgStreamSocket& socket, const std::string& clusterSecretKey,
                        const std::string& componentName, const Utils::Version& version);
} // namespace Quarn::Monitor
