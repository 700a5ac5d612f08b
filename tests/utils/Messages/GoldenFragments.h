/*
 * Holds JSON texts of records that sit inside messages, as inline constants so every test that
 * includes the header shares one definition. The message tests combine them into golden texts,
 * which expectSameValue checks for sorted keys, so the keys here stay in sorted order. The one
 * function splices a given uuid into a build job text.
 */
#pragma once

// Hand-written JSON of the records that travel inside messages, shared by the
// golden texts of the message tests. Keys in sorted order, as they travel.

#include <string>

namespace Quarn::TestSupport::Messages
{
// The same uuid appears as uuid, initiating agent, requested_by_agent_key and agent_uuid below, so
// tests can match those fields against it.
inline const std::string AgentUuid = "6f1c2a3b-0000-4000-8000-000000000001";

inline const std::string AgentIdentifierJson = R"({
    "hostname": "agent-host",
    "listen_ip_address": "10.0.0.5",
    "listen_ip_port": 5556,
    "peer_ip_address": "10.0.0.5",
    "peer_ip_port": 40001,
    "uuid": "6f1c2a3b-0000-4000-8000-000000000001"
  })";

// The second slot holds only empty strings and zeros beside its slot number, yet lists every key,
// so reading and writing it back must keep all of them.
inline const std::string BuildSlotsJson = R"([
    {"build_job_item_uuid": "c4d3e2f1-3333-4000-8000-00000000000c",
     "build_job_uuid": "0b7e1d7c-1111-4000-8000-00000000000a", "build_type": 1, "input_file_name": "main.cpp",
     "requested_by_agent_key": "6f1c2a3b-0000-4000-8000-000000000001", "slot_number": 0},
    {"build_job_item_uuid": "", "build_job_uuid": "", "build_type": 0, "input_file_name": "",
     "requested_by_agent_key": "", "slot_number": 1}
  ])";

// Each total is the sum of its four counts, for example compiling 1+2+3+4 = 10 and core 1+5+4+8 =
// 18.
inline const std::string BuildQueueStatsJson = R"({
    "compiling_stats": {"failed": 1, "pending": 2, "running": 3, "succeeded": 4, "total": 10},
    "core_stats": {"failed": 1, "pending": 5, "running": 4, "succeeded": 8, "total": 18},
    "notified_scheduler_waiting": 2,
    "pre_processing_stats": {"failed": 0, "pending": 3, "running": 1, "succeeded": 4, "total": 8},
    "scheduled_from_remote_agent_stats": {"failed": 0, "pending": 0, "running": 1, "succeeded": 0, "total": 1},
    "scheduled_to_local_agent_stats": {"failed": 0, "pending": 1, "running": 0, "succeeded": 2, "total": 3},
    "scheduled_to_remote_agent_stats": {"failed": 1, "pending": 0, "running": 0, "succeeded": 1, "total": 2},
    "unscheduled": 1
  })";

// last_accessed needs more than 32 bits, so it must travel as a 64-bit integer.
inline const std::string PurgeCacheOperationJson = R"({
    "agent_uuid": "6f1c2a3b-0000-4000-8000-000000000001",
    "cache_operation_id": 2,
    "last_accessed": 1700000000123456,
    "test_data_entries_count": 0,
    "test_data_file_size": 0,
    "test_data_work_temp_path": ""
  })";

// Every field is empty or zero, to check that such a record still reads and writes with all its
// keys.
inline const std::string NoCacheOperationJson = R"({
    "agent_uuid": "",
    "cache_operation_id": 0,
    "last_accessed": 0,
    "test_data_entries_count": 0,
    "test_data_file_size": 0,
    "test_data_work_temp_path": ""
  })";
// A build job as it travels, with the given uuid and no items (the items have
// JSON forms of their own, tested with them).
inline std::string buildJobJson(const std::string& uuid)
{
    // The text is split into two raw strings around the uuid; assigned_agent lists every key with
    // empty or zero values.
    return R"({
    "assigned_agent": {"hostname": "", "listen_ip_address": "", "listen_ip_port": 0, "peer_ip_address": "",
                       "peer_ip_port": 0, "uuid": ""},
    "build_job_items": [],
    "build_output_path": "/var/opt/Quarn/work-temp/",
    "build_type": 2,
    "cl_exe_args": ["/c", "/nologo", "/EHsc"],
    "cpp_file": "src/main.cpp",
    "initiating_agent": {"hostname": "agent-host", "listen_ip_address": "10.0.0.5", "listen_ip_port": 5556,
                         "peer_ip_address": "", "peer_ip_port": 0, "uuid": "6f1c2a3b-0000-4000-8000-000000000001"},
    "initiating_process_file_exe_path": "/opt/Quarn/bin/quarn-cl_x64",
    "received_datetime": 1700000000000001,
    "session_uuid": "9a0c6e2f-2222-4000-8000-00000000000b",
    "target_architecture": "x64",
    "uuid": ")" +
           uuid + R"(",
    "vc_tools_version": "14.38.33130",
    "visual_studio_name": "VisualStudio.17.Release",
    "visual_studio_version": "17.0",
    "windows_sdk_version": "10.0.22621.0",
    "working_dir_path": "/home/dev/project"
  })";
}

// 4294967296 is 2^32, one past the largest 32-bit unsigned value, so a narrower size field would
// not hold it; build_output carries JSON escapes for a carriage return and line feed.
inline const std::string CacheEntryJson = R"({
    "agent_uuid": "6f1c2a3b-0000-4000-8000-000000000001",
    "build_output": "main.cpp\r\n",
    "cl_exe_args_hash": "0123456789abcdef0123456789abcdef01234567",
    "file_size_bytes": 4294967296,
    "last_accessed": 1700000000000002,
    "originating_file_name": "main.cpp",
    "pre_proc_file_hash": "fedcba9876543210fedcba9876543210fedcba98"
  })";
} // namespace Quarn::TestSupport::Messages
