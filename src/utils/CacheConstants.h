#pragma once

// The fixed texts of the compilation cache: JSON keys, SQL statements, names and
// log lines. Defined once here and used by the cache's sources.

namespace Quarn::Utils::CacheText
{
// JSON keys of a cache entry, in write order.
inline constexpr const char* kClExeArgsHash = "cl_exe_args_hash";
inline constexpr const char* kPreProcFileHash = "pre_proc_file_hash";
inline constexpr const char* kAgentUuid = "agent_uuid";
inline constexpr const char* kOriginatingFileName = "originating_file_name";
inline constexpr const char* kLastAccessed = "last_accessed";
inline constexpr const char* kFileSizeBytes = "file_size_bytes";
inline constexpr const char* kBuildOutput = "build_output";

// JSON keys of a cache operation, in write order ("last_accessed" and
// "agent_uuid" as above).
inline constexpr const char* kCacheOperationId = "cache_operation_id";
inline constexpr const char* kTestDataWorkTempPath = "test_data_work_temp_path";
inline constexpr const char* kTestDataEntriesCount = "test_data_entries_count";
inline constexpr const char* kTestDataFileSize = "test_data_file_size";

// Names of cache operations by id.
inline constexpr const char* kOperationNone = "none";
inline constexpr const char* kOperationPurgeOld = "Purge oldest entries from Cache for Agent";
inline constexpr const char* kOperationPurgeAgent = "Purge Cache for Agent";
inline constexpr const char* kOperationPurgeToMaxSize = "Purge Cache for Agent to meet max disk space";
inline constexpr const char* kOperationPurgeCluster = "Purge Cache for Cluster";
inline constexpr const char* kOperationTestData = "Create Cache Test Data for Agent";
inline constexpr const char* kOperationUnknown = "unknown cacheOperationID";

inline constexpr const char* kCacheOperationExceptionName = "CacheOperationException";
inline constexpr const char* kOperationInProgress = "CacheOperation is already in progress";
inline constexpr const char* kOperationThreadName = "CacheOperation";
} // namespace Quarn::Utils::CacheText
