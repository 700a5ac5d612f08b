/*
 * Holds each message's wire name as an inline std::string, so each name is one object for the
 * whole program and a messageName() that returns a reference to it returns a reference that stays
 * valid. Many requests have a matching "…Response" name, while others, such as
 * BuildJobSendInputFile, BuildJobProgress and BuildSessionCancel, have none.
 */
#pragma once

#include <string>

// The names of all messages, as they travel in "msg_name". The message classes
// and MsgCreator share these constants; nothing else spells a name.
namespace Quarn::Utils::Messages::MsgNames
{
inline const std::string Connect{"Connect"};
inline const std::string ConnectResponse{"ConnectResponse"};
inline const std::string ClusterInfo{"ClusterInfo"};
inline const std::string ClusterInfoResponse{"ClusterInfoResponse"};
inline const std::string SchedulerAgentRegister{"SchedulerAgentRegister"};
inline const std::string SchedulerAgentRegisterResponse{"SchedulerAgentRegisterResponse"};
inline const std::string SchedulerAgentStatus{"SchedulerAgentStatus"};
inline const std::string SchedulerAgentStatusResponse{"SchedulerAgentStatusResponse"};
// The answer is "SchedulerAgentsListResponse", without "Get", so a response name cannot be derived
// by appending "Response" to the request's name.
inline const std::string SchedulerAgentsListGet{"SchedulerAgentsListGet"};
inline const std::string SchedulerAgentsListResponse{"SchedulerAgentsListResponse"};
inline const std::string SchedulerCacheOperation{"SchedulerCacheOperation"};
inline const std::string SchedulerCacheOperationResponse{"SchedulerCacheOperationResponse"};
inline const std::string GetScheduledJobs{"GetScheduledJobs"};
inline const std::string GetScheduledJobsResponse{"GetScheduledJobsResponse"};
// Answered by "BuildEnvironmentResponse", again dropping "Get" from the request's name.
inline const std::string BuildEnvironmentGet{"BuildEnvironmentGet"};
inline const std::string BuildEnvironmentResponse{"BuildEnvironmentResponse"};
inline const std::string BuildJobCacheCheck{"BuildJobCacheCheck"};
inline const std::string BuildJobCacheCheckResponse{"BuildJobCacheCheckResponse"};
inline const std::string BuildJobSendInputFile{"BuildJobSendInputFile"};
inline const std::string BuildJobSubmit{"BuildJobSubmit"};
inline const std::string BuildJobSubmitResponse{"BuildJobSubmitResponse"};
inline const std::string BuildJobProgress{"BuildJobProgress"};
// BuildJobResult and BuildJobResultAck follow here; neither carries a "Response" suffix.
inline const std::string BuildJobWaitForResult{"BuildJobWaitForResult"};
inline const std::string BuildJobResult{"BuildJobResult"};
inline const std::string BuildJobResultAck{"BuildJobResultAck"};
inline const std::string BuildSessionCancel{"BuildSessionCancel"};
} // namespace Quarn::Utils::Messages::MsgNames
