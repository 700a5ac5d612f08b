#pragma once

// Configuration keys, defaults and environment variables that more than one
// program reads. A key only one program reads stays in that program's texts.

namespace Quarn::Utils::ConfigKeys
{
// Logging and start-up
// Set by POCO's application: the running executable and its directory.
inline constexpr const char* kApplicationPath = "application.path";
inline constexpr const char* kApplicationDir = "application.dir";
inline constexpr const char* kLoggingEnabled = "logging.enabled";
inline constexpr const char* kLoggingLevel = "logging.level";
inline constexpr const char* kDefaultLoggingLevel = "information";
inline constexpr const char* kElevatePriority = "config.elevate_to_high_priority_process";
inline constexpr const char* kLogLevelVariable = "QUARN_LOG_LEVEL";

// Where the scheduler and the agent listen and publish themselves
inline constexpr const char* kBindAddress = "network_server.bind_address";
inline constexpr const char* kBindPort = "network_server.bind_port";
inline constexpr const char* kMaxThreads = "network_server.max_threads";
inline constexpr const char* kMaxQueued = "network_server.max_queued";
inline constexpr const char* kThreadIdleTimeSeconds = "network_server.thread_idle_time_seconds";
inline constexpr const char* kPublicIpAddress = "network_server.public_ip_address";
inline constexpr const char* kPublicIpPort = "network_server.public_ip_port";
inline constexpr int kDefaultMaxThreads = 100;
inline constexpr int kDefaultMaxQueued = 100;
inline constexpr int kDefaultThreadIdleTimeSeconds = 60;

// The agent's build slots, which the monitor's settings dialog edits; the
// scheduler registers no agent with more than kMaxNumberOfBuildSlots.
inline constexpr const char* kNumberOfBuildSlots = "number_of_build_slots";
inline constexpr unsigned kMaxNumberOfBuildSlots = 1024;

// Where the clients find the scheduler and the hook its agent
inline constexpr const char* kSchedulerIpAddress = "scheduler.ip_address";
inline constexpr const char* kSchedulerIpPort = "scheduler.ip_port";
inline constexpr const char* kAgentIpAddress = "agent.ip_address";
inline constexpr const char* kAgentIpPort = "agent.ip_port";
inline constexpr unsigned kDefaultSchedulerPort = 5555;
inline constexpr unsigned kDefaultAgentPort = 5556;
inline constexpr const char* kSchedulerAddressVariable = "QUARN_SCHEDULER_ADDRESS";
inline constexpr const char* kSchedulerPortVariable = "QUARN_SCHEDULER_PORT";
inline constexpr const char* kAgentAddressVariable = "QUARN_AGENT_ADDRESS";
inline constexpr const char* kAgentPortVariable = "QUARN_AGENT_PORT";

// Whether the services raise their working threads' priority
inline constexpr const char* kElevateThreads = "config.elevate_to_high_priority_threads";

// The agent's identity (its dynamic layer; the monitor reads it too)
inline constexpr const char* kAgentUuid = "agent.uuid";

// The cache
inline constexpr const char* kCacheEnabled = "cache.enabled";
inline constexpr const char* kCacheMaxFilesDiskSpaceMb = "cache.max_files_disk_space_mb";
inline constexpr const char* kCachePurgeBatchSize = "cache.purge_batch_size";
inline constexpr const char* kCachePurgeAllForAgentFast = "cache.purge_all_for_agent_fast";
inline constexpr unsigned kDefaultCacheMaxFilesDiskSpaceMb = 500;
inline constexpr unsigned kDefaultCachePurgeBatchSize = 500;

// The agent's and the hook's builders
inline constexpr const char* kSubmissionMinCapacity = "build_job_submission_thread_pool.min_capacity";
inline constexpr const char* kSubmissionMaxCapacity = "build_job_submission_thread_pool.max_capacity";
inline constexpr const char* kSleepAfterSubmission =
    "troubleshooting.sleep_after_each_build_job_submission_millisecs";
inline constexpr const char* kBuilderTemporaryWorkPath = "builder.temporary_work_path";
} // namespace Quarn::Utils::ConfigKeys
