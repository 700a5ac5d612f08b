/*
 * Drives an agent through the scheduler's protocol using two ProtocolClients aimed at the same
 * scheduler port. The status connection is opened by registerStatusConnection and then carries
 * ClusterInfo and status messages. The assignment connection is opened by openAssignmentConnection
 * and then only receives. Both go through connectAndRegister, which performs connect, handshake
 * and registration in order and stops at the first failure.
 */
#include "support/ScriptedAgent.h"

#include "utils/Build/BuildEnvironment.h"
#include "utils/Build/BuilderUtils.h"
#include "utils/DefaultConfigTexts.h"
#include "utils/Messages/MsgClusterInfo.h"
#include "utils/Messages/MsgClusterInfoResponse.h"
#include "utils/Messages/MsgGetScheduledJobs.h"
#include "utils/Messages/MsgSchedulerAgentRegister.h"
#include "utils/Messages/MsgSchedulerAgentRegisterResponse.h"

namespace Quarn::TestSupport
{
using namespace Utils::Messages;

ScriptedAgent::ScriptedAgent(unsigned schedulerPort, const std::string& uuid, const std::string& hostname,
                             unsigned buildSlots, const std::string& secretValue)
    : agentIdentifier(hostname, "127.0.0.1", 5556, uuid), slots(buildSlots), secret(secretValue),
      status(schedulerPort), assignment(schedulerPort)
{
}

std::string ScriptedAgent::defaultSecret()
{
    return Utils::DEFAULT_CLUSTER_SECRET_KEY;
}

int ScriptedAgent::connectAndRegister(ProtocolClient& client, const std::string& connectionType)
{
    // A handshake status other than 0 is reported as -1, the same as a connection failure.
    if (!client.connect() || client.handshake(secret, "quarn-agent") != 0)
        return -1;
    MsgSchedulerAgentRegister request(agentIdentifier, connectionType, slots,
                                      Utils::Build::BuildEnvironmentMap());
    if (!client.send(request))
        return -1;
    // A reply of another type, or none within kWaitMilliseconds, gives -1.
    auto response = client.receiveAs<MsgSchedulerAgentRegisterResponse>(kWaitMilliseconds);
    return response ? static_cast<int>(response->getStatus()) : -1;
}

int ScriptedAgent::registerStatusConnection()
{
    return connectAndRegister(status, MsgSchedulerAgentRegister::StatusConnection);
}

bool ScriptedAgent::askClusterInfo()
{
    // When the send fails, no reply is awaited.
    return status.send(MsgClusterInfo()) &&
           status.receiveAs<MsgClusterInfoResponse>(kWaitMilliseconds) != nullptr;
}

MsgSchedulerAgentStatus ScriptedAgent::makeStatus() const
{
    Utils::Build::BuildSlotVector buildSlots;
    // Slots are numbered from 0, so four slots give numbers 0 to 3.
    for (unsigned number = 0; number < slots; ++number)
        buildSlots.push_back(std::make_shared<Utils::Build::BuildSlot>(number));
    // Apart from identifier and slots, every part of the status is empty or default.
    return MsgSchedulerAgentStatus(agentIdentifier, Utils::MachineStats(), buildSlots, 0,
                                   Utils::Build::BuildQueueStats(), Utils::Build::BuildJobMap(),
                                   Utils::Build::BuildJobMap(), Utils::CacheEntryMap(),
                                   Utils::CacheOperation());
}

bool ScriptedAgent::sendStatus(const MsgSchedulerAgentStatus& message)
{
    return status.send(message);
}

int ScriptedAgent::openAssignmentConnection()
{
    int result = connectAndRegister(assignment, MsgSchedulerAgentRegister::ScheduledJobsConnection);
    // A registration failure returns that status unchanged. GetScheduledJobs is sent only after
    // success.
    if (result != 0)
        return result;
    return assignment.send(MsgGetScheduledJobs(agentIdentifier)) ? 0 : -1;
}

std::unique_ptr<MsgGetScheduledJobsResponse> ScriptedAgent::nextAssignment(long milliseconds)
{
    return assignment.receiveAs<MsgGetScheduledJobsResponse>(milliseconds);
}

Utils::Build::BuildJobPtr ScriptedAgent::makeJob(const std::string& cppFile) const
{
    // Unlike the free makeJob, this uses fixed /tmp paths that no helper creates or removes.
    auto job = std::make_shared<Utils::Build::BuildJob>(
        Utils::Build::createUuid(), Utils::Build::BuildJob::PRE_PROCESS_AND_COMPILE, cppFile,
        std::vector<std::string>{"/c"}, "/tmp/project", "/tmp/project/out", "Visual Studio 2022", "17.0",
        "x64", "14.38.33130", "10.0.22621.0", "/tmp/msbuild.exe");
    job->setInitiatingAgent(agentIdentifier);
    return job;
}

Utils::CacheEntryPtr ScriptedAgent::makeCacheEntry(const std::string& agentUuid, char hashDigit)
{
    // The first hash is 40 copies of hashDigit and the second is always 40 'a'. The other fields
    // are fixed.
    return std::make_shared<Utils::CacheEntry>(std::string(40, hashDigit), std::string(40, 'a'), agentUuid,
                                               "source.cpp", 100, "");
}
} // namespace Quarn::TestSupport
