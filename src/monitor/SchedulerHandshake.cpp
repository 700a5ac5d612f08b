/*
 * Runs the shared client handshake with the monitor's credentials and reduces its result to yes or
 * no, logging the scheduler's description and status only on a refusal.
 */
#include "monitor/SchedulerHandshake.h"

#include "monitor/MonitorTexts.h"
#include "utils/ClientHandshake.h"
#include "utils/Logging.h"

namespace Quarn::Monitor
{
bool schedulerHandshake(Utils::MsgStreamSocket& socket, const std::string& clusterSecretKey,
                        const std::string& componentName, const Utils::Version& version)
{
    const Utils::ClientHandshakeResult result =
        Utils::clientHandshake(socket, {clusterSecretKey, componentName, version, ""});
    if (result.refused())
        QUARN_LOG_ERROR(Texts::HANDSHAKE_ERROR, result.description, static_cast<unsigned>(result.status));
    return result.accepted();
}
} // namespace Quarn::Monitor
