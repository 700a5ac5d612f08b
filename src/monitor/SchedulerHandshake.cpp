#include "monitor/SchedulerHandshake.h"

#include "monitor/MonitorTexts.h"
#include "utils/Logging.h"
#include "utils/Messages/MsgConnect.h"
#include "utils/Messages/MsgConnectResponse.h"
#include "utils/Messages/MsgCreator.h"

namespace Quarn::Monitor
{
bool schedulerHandshake(Utils::MsgStreamSocket& socket, const std::string& clusterSecretKey,
                        const std::string& componentName, const Utils::Version& version)
{
    Utils::Messages::MsgConnect request(clusterSecretKey, componentName, version.major, version.minor,
                                        version.revision, version.hotfix, "");
    std::string reply;
    if (!socket.sendAndReceive(request.toString(), reply))
        return false;
    auto response = Utils::Messages::MsgCreator::createAs<Utils::Messages::MsgConnectResponse>(reply);
    if (!response)
        return false;
    if (response->getStatus() == 0)
        return true;
    QUARN_LOG_ERROR(Texts::HANDSHAKE_ERROR, response->getStatusDescription(),
                    static_cast<unsigned>(response->getStatus()));
    return false;
}
} // namespace Quarn::Monitor
