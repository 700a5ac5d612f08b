/*
 * Each key is an inline std::string, so every translation unit that includes the header shares one
 * object per key instead of its own copy, and code that names a key through the constant always
 * gets the same text. The constants are grouped by the record whose fields they name. A key used
 * by two records, such as Uuid for both identities, is defined once. Changing a value changes the
 * text everywhere the constant is used, so records made with the old text no longer match it.
 */
#pragma once

#include <string>

// The JSON keys of the cluster records: agent and scheduler identities, machine
// statistics, scheduler information, agents, build slots and queue statistics.
// Messages that carry these records reuse them.
namespace Quarn::Utils::Build::Keys
{
// AgentIdentifier and SchedulerIdentifier
inline const std::string Hostname = "hostname";
// Address and port are separate keys, for both the listening side and the peer side.
inline const std::string ListenIpAddress = "listen_ip_address";
inline const std::string ListenIpPort = "listen_ip_port";
inline const std::string PeerIpAddress = "peer_ip_address";
inline const std::string PeerIpPort = "peer_ip_port";
// One key serves both identity records, so changing it changes both.
inline const std::string Uuid = "uuid";

// MachineStats
inline const std::string CpuPercentage = "cpu_percentage";
inline const std::string VirtualMemoryTotalBytes = "virtual_memory_total_bytes";
inline const std::string VirtualMemoryInUseBytes = "virtual_memory_in_use_bytes";
inline const std::string VirtualMemoryInUsePercentage = "virtual_memory_in_use_percentage";
inline const std::string PhysicalMemoryTotalBytes = "physical_memory_total_bytes";
inline const std::string PhysicalMemoryInUseBytes = "physical_memory_in_use_bytes";
inline const std::string PhysicalMemoryInUsePercentage = "physical_memory_in_use_percentage";
inline const std::string NumberLogicalCores = "number_logical_cores";

// SchedulerInfo
inline const std::string SchedulerIdentifier = "scheduler_identifier";
inline const std::string SchedulerStats = "scheduler_stats";
inline const std::string IsOnline = "is_online";
inline const std::string IsCachingEnabled = "is_caching_enabled";
inline const std::string NumSlotsInCluster = "num_slots_in_cluster";
inline const std::string NumSpareSlotsInCluster = "num_spare_slots_in_cluster";
inline const std::string NumBusySlotsInCluster = "num_busy_slots_in_cluster";
inline const std::string NumJobsRunningInCluster = "num_jobs_running_in_cluster";
// Differs from the next key by one word, in both the name and the text, so the two are easy to
// swap without noticing.
inline const std::string ScheduledQueueLength = "scheduled_queue_length";
inline const std::string SchedulingQueueLength = "scheduling_queue_length";

// Agent
inline const std::string AgentIdentifier = "agent_identifier";
inline const std::string BuildQueueLength = "build_queue_length";
inline const std::string BuildSlots = "build_slots";
inline const std::string BuildQueueStats = "build_queue_stats";
inline const std::string NotifyAgentCacheOperation = "notify_agent_cache_operation";

// BuildSlot
inline const std::string SlotNumber = "slot_number";
inline const std::string BuildJobUuid = "build_job_uuid";
inline const std::string BuildJobItemUuid = "build_job_item_uuid";
inline const std::string BuildType = "build_type";
inline const std::string InputFileName = "input_file_name";
inline const std::string RequestedByAgentKey = "requested_by_agent_key";

// BuildQueueStats and BuildStageStats
inline const std::string Unscheduled = "unscheduled";
inline const std::string NotifiedSchedulerWaiting = "notified_scheduler_waiting";
inline const std::string CoreStats = "core_stats";
inline const std::string PreProcessingStats = "pre_processing_stats";
inline const std::string CompilingStats = "compiling_stats";
inline const std::string ScheduledToLocalAgentStats = "scheduled_to_local_agent_stats";
inline const std::string ScheduledToRemoteAgentStats = "scheduled_to_remote_agent_stats";
inline const std::string ScheduledFromRemoteAgentStats = "scheduled_from_remote_agent_stats";
// These five are plain words defined in the shared namespace, so another header of the same
// namespace that defines one of them again fails to compile when both are included.
inline const std::string Total = "total";
inline const std::string Pending = "pending";
inline const std::string Running = "running";
inline const std::string Succeeded = "succeeded";
inline const std::string Failed = "failed";
} // namespace Quarn::Utils::Build::Keys
