/*
 * Holds the JSON member names used by every message as inline std::string constants, one object
 * per name for the whole program, grouped by the message area that uses them. Most hold their own
 * text. Those declared as `const std::string&` are bound to the key a record already defines in
 * Build::Keys, so the message and the record read and write the very same string object and cannot
 * drift apart. A few others are initialised from a record's or setting's text constant, so
 * renaming that constant's text renames the key on the wire as well.
 */
#pragma once

#include "utils/Build/BuildJobConstants.h"
#include "utils/Build/ClusterRecordKeys.h"
#include "utils/FoundationTexts.h"

#include <string>

// The JSON keys of the messages. Records that travel inside a message (jobs,
// cache entries, identifiers, ...) define their own keys beside their code; a
// message key that a record already defines refers to the record's constant.
namespace Quarn::Utils::Messages::MsgKeys
{
// Envelope and "response" object.
inline const std::string MsgName{"msg_name"};
inline const std::string SenderHostName{"sender_host_name"};
inline const std::string Response{"response"};
inline const std::string Status{"status"};
inline const std::string StatusDescription{"status_description"};

// Handshake and cluster information.
// The same text as the setting that holds the secret.
inline const std::string ClusterSecretKey{Texts::KEY_CLUSTER_SECRET_KEY};
inline const std::string ComponentName{"component_name"};
inline const std::string Version{"version"};
inline const std::string Major{"major"};
inline const std::string Minor{"minor"};
inline const std::string Revision{"revision"};
inline const std::string Hotfix{"hotfix"};
inline const std::string Info{"info"};
inline const std::string NumberSlotsOnAgent{"number_slots_on_agent"};

// Agent registration and status.
inline const std::string& AgentIdentifier = Build::Keys::AgentIdentifier;
inline const std::string ConnectionType{"connection_type"};
inline const std::string NumberBuildSlots{"number_build_slots"};
inline const std::string BuildEnvironments{"build_environments"};
// The plural keys hold arrays of strings; the singular VC tools, SDK and architecture keys further
// down name one value of a job.
inline const std::string TargetArchitectures{"target_architectures"};
inline const std::string VcToolsVersions{"vc_tools_versions"};
inline const std::string WindowsSdkVersions{"windows_sdk_versions"};
inline const std::string VswhereProperties{"vswhere_properties"};
inline const std::string Key{"key"};
inline const std::string Value{"value"};
inline const std::string SystemStats{"system_stats"};
inline const std::string& CpuPercentage = Build::Keys::CpuPercentage;
inline const std::string& VirtualMemoryTotalBytes = Build::Keys::VirtualMemoryTotalBytes;
inline const std::string& VirtualMemoryInUseBytes = Build::Keys::VirtualMemoryInUseBytes;
inline const std::string& VirtualMemoryInUsePercentage = Build::Keys::VirtualMemoryInUsePercentage;
inline const std::string& PhysicalMemoryTotalBytes = Build::Keys::PhysicalMemoryTotalBytes;
inline const std::string& PhysicalMemoryInUseBytes = Build::Keys::PhysicalMemoryInUseBytes;
inline const std::string& PhysicalMemoryInUsePercentage = Build::Keys::PhysicalMemoryInUsePercentage;
inline const std::string& NumberLogicalCores = Build::Keys::NumberLogicalCores;
inline const std::string& BuildSlots = Build::Keys::BuildSlots;
// Written by the status message as the number of elements in its "build_slots" array, as a UInt32.
inline const std::string BuildSlotsCount{"build_slots_count"};
inline const std::string& BuildQueueLength = Build::Keys::BuildQueueLength;
inline const std::string& BuildQueueStats = Build::Keys::BuildQueueStats;
inline const std::string BuildJobsForScheduling{"build_jobs_for_scheduling"};
inline const std::string BuildJobsForCancelling{"build_jobs_for_cancelling"};
inline const std::string NewCacheEntrys{"new_cache_entrys"};
inline const std::string HandOvers{"hand_overs"};
// Also names the agent in each element of the "transfers" array inside "hand_over_rates", not only
// in hand-over reports.
inline const std::string HandOverAgentUuid{"agent_uuid"};
inline const std::string HandOverSucceeded{"succeeded"};
// This and "compile_failed" are written only when true; a reader takes an absent member as false.
inline const std::string HandOverUnreachable{"unreachable"};
inline const std::string HandOverCompileFailed{"compile_failed"};
// Written only when the agent's flag is set; absent means false.
inline const std::string WorkSpaceFull{"work_space_full"};
// An object holding an optional "compile_bytes_per_second" and a "transfers" array of
// {"agent_uuid", "bytes_per_second"} entries.
inline const std::string HandOverRates{"hand_over_rates"};
inline const std::string CompileBytesPerSecond{"compile_bytes_per_second"};
inline const std::string Transfers{"transfers"};
inline const std::string BytesPerSecond{"bytes_per_second"};
// A different text from "agent_cache_operation" below, so the two cannot be confused when both
// appear in related messages.
inline const std::string CacheOperation{"cache_operation"};
inline const std::string& NumSlotsInCluster = Build::Keys::NumSlotsInCluster;

// Agent list.
inline const std::string Agents{"agents"};
inline const std::string PeerLocalAgentKey{"peer_local_agent_key"};

// Job assignment.
inline const std::string ScheduledBuildJobs{"scheduled_build_jobs"};
inline const std::string CancellingBuildJobs{"cancelling_build_jobs"};
inline const std::string AgentCacheOperation{"agent_cache_operation"};

// Build environments and build jobs.
inline const std::string VisualStudioName{Build::BuildJobText::KEY_VISUAL_STUDIO_NAME};
inline const std::string VisualStudioVersion{Build::BuildJobText::KEY_VISUAL_STUDIO_VERSION};
inline const std::string TargetArchitecture{Build::BuildJobText::KEY_TARGET_ARCHITECTURE};
inline const std::string VcToolsVersion{Build::BuildJobText::KEY_VC_TOOLS_VERSION};
inline const std::string WindowsSdkVersion{Build::BuildJobText::KEY_WINDOWS_SDK_VERSION};
inline const std::string TemporaryWorkPath{"temporary_work_path"};
inline const std::string BuildVcVarEnvs{"build_vc_var_envs"};
inline const std::string BuildJob{"build_job"};
inline const std::string CacheHit{Build::BuildJobText::KEY_CACHE_HIT};
inline const std::string SessionUuid{Build::BuildJobText::KEY_SESSION_UUID};
inline const std::string& BuildJobUuid = Build::Keys::BuildJobUuid;
inline const std::string& InputFileName = Build::Keys::InputFileName;
inline const std::string InputFileRelativeNamePath{"input_file_relative_name_path"};
inline const std::string InputFileSize{"input_file_size"};
inline const std::string& BuildJobItemUuid = Build::Keys::BuildJobItemUuid;
inline const std::string BuildStatus{Build::BuildJobText::KEY_BUILD_STATUS};
inline const std::string ClExeArgsHash{Build::BuildJobText::KEY_CL_EXE_ARGS_HASH};
inline const std::string PreProcFileHash{Build::BuildJobText::KEY_PRE_PROC_FILE_HASH};

// Build results and session cancel.
inline const std::string& Uuid = Build::Keys::Uuid;
inline const std::string SourceFileName{"source_file_name"};
inline const std::string ExitStatus{"exit_status"};
inline const std::string Output{"output"};
inline const std::string Duration{"duration"};
inline const std::string BuildEnvHash{"build_env_hash"};
inline const std::string OutputFileSize{"output_file_size"};
inline const std::string OutputFileDigest{"output_file_digest"};
inline const std::string AgentStopping{"agent_stopping"};
inline const std::string FailureConfirmed{"failure_confirmed"};
inline const std::string BuildSessionUuid{"build_session_uuid"};
} // namespace Quarn::Utils::Messages::MsgKeys
