#pragma once

// Fixed texts of build jobs, their items and the build output helpers: JSON
// keys, "type_id" values and log lines. Defined once here and used everywhere.

#include "utils/Build/ClusterRecordKeys.h"
#include "utils/CacheConstants.h"

namespace Quarn::Utils::Build::BuildJobText
{
// "type_id" values: "class " and the fully qualified class name. The factory
// creates no plain base item.
inline constexpr const char* TYPE_ID_BASE = "class Quarn::Utils::Build::BuildJobItemBase";
inline constexpr const char* TYPE_ID_MSVS = "class Quarn::Utils::Build::BuildJobItemMSVS";
inline constexpr const char* TYPE_ID_MSVS_CPP = "class Quarn::Utils::Build::BuildJobItemMSVSCPP";
inline constexpr const char* TYPE_ID_MSVS_CPP_PRE_PROC =
    "class Quarn::Utils::Build::BuildJobItemMSVSCPPpreProc";

// Keys shared by jobs and items.
inline constexpr const char* KEY_TYPE_ID = "type_id";
// "uuid" and "build_type" are the cluster records' keys too.
inline const std::string& KEY_UUID = Keys::Uuid;
inline constexpr const char* KEY_BUILD_OUTPUT_PATH = "build_output_path";
inline constexpr const char* KEY_WORKING_DIR_PATH = "working_dir_path";
inline constexpr const char* KEY_CL_EXE_ARGS = "cl_exe_args";
inline const std::string& KEY_BUILD_TYPE = Keys::BuildType;
inline constexpr const char* KEY_CPP_FILE = "cpp_file";
inline constexpr const char* KEY_VISUAL_STUDIO_NAME = "visual_studio_name";
inline constexpr const char* KEY_VISUAL_STUDIO_VERSION = "visual_studio_version";
inline constexpr const char* KEY_TARGET_ARCHITECTURE = "target_architecture";
inline constexpr const char* KEY_VC_TOOLS_VERSION = "vc_tools_version";
inline constexpr const char* KEY_WINDOWS_SDK_VERSION = "windows_sdk_version";

// Item keys.
inline constexpr const char* KEY_NAME = "name";
inline constexpr const char* KEY_BUILD_STATUS = "build_status";
inline constexpr const char* KEY_SCHEDULING_STATUS = "scheduling_status";
inline constexpr const char* KEY_CLIENT_RESPONSE_STATUS = "client_response_status";
// The compilation's output and its two hashes carry the keys a cache entry uses.
inline constexpr const char* KEY_BUILD_OUTPUT = CacheText::kBuildOutput;
inline constexpr const char* KEY_BUILD_EXIT_CODE = "build_exit_code";
inline constexpr const char* KEY_OUTPUT_FILE = "output_file";
inline constexpr const char* KEY_OUTPUT_FILE_NAME_PATH = "output_file_name_path";
inline constexpr const char* KEY_BUILD_ATTEMPTS = "build_attempts";
inline constexpr const char* KEY_BUILD_DURATION = "build_duration";
inline constexpr const char* KEY_BUILD_ELAPSED = "build_elapsed";
inline constexpr const char* KEY_LAST_SCHEDULING_TIMESTAMP = "last_scheduling_timestamp";
inline constexpr const char* KEY_NOTIFIED_SCHEDULER_WAITING_TIMESTAMP =
    "notified_scheduler_waiting_timestamp";
inline constexpr const char* KEY_SCHEDULER_ASSIGNED_TO_REMOTE_AGENT_TIMESTAMP =
    "scheduler_assigned_to_remote_agent_timestamp";
inline constexpr const char* KEY_CACHE_HIT = "cache_hit";
inline constexpr const char* KEY_NEXT_BUILD_JOB_ITEM = "next_build_job_item";
inline constexpr const char* KEY_INPUT_FILE = "input_file";
inline constexpr const char* KEY_INPUT_FILE_NAME_PATH = "input_file_name_path";
inline constexpr const char* KEY_INPUT_FILE_NAME_STRIPPED_PATHS = "input_file_name_stripped_paths";
inline constexpr const char* KEY_CPP_PRE_PROCESSED_FILE = "cpp_pre_processed_file";
inline constexpr const char* KEY_CPP_PRE_PROCESSED_FILE_NAME_PATH = "cpp_pre_processed_file_name_path";
inline constexpr const char* KEY_FINAL_OUTPUT_OBJECT_PATH = "final_output_object_path";
inline constexpr const char* KEY_FINAL_OUTPUT_OBJECT_FILE_NAME_PATH = "final_output_object_file_name_path";
inline constexpr const char* KEY_CL_EXE_ARGS_HASH = CacheText::kClExeArgsHash;
inline constexpr const char* KEY_PRE_PROC_FILE_HASH = CacheText::kPreProcFileHash;

// Job keys.
inline constexpr const char* KEY_SESSION_UUID = "session_uuid";
inline constexpr const char* KEY_INITIATING_PROCESS_FILE_EXE_PATH = "initiating_process_file_exe_path";
inline constexpr const char* KEY_RECEIVED_DATETIME = "received_datetime";
inline constexpr const char* KEY_BUILD_JOB_ITEMS = "build_job_items";
inline constexpr const char* KEY_INITIATING_AGENT = "initiating_agent";
inline constexpr const char* KEY_ASSIGNED_AGENT = "assigned_agent";

// Compiler arguments that the items add or rewrite.
inline constexpr const char* ARG_MULTI_PROCESS = "/MP";
// The precompiled-header options without their "/" or "-".
inline constexpr const char* OPTION_CREATE_PCH = "Yc";
inline constexpr const char* OPTION_USE_PCH = "Yu";
inline constexpr const char* ARG_PRE_PROCESS = "/P";
inline constexpr const char* ARG_PRE_PROCESS_OUTPUT = "/Fi";
// Pre-processing that inlines the includes and keeps the macros, so that the
// compile of its output diagnoses what the source's own compile diagnoses.
inline constexpr const char* ARG_KEEP_MACROS = "/clang:-frewrite-includes";
// What a compile of a pre-processed input adds so that its debug information
// names the source and the folder of the build, as the source's own compile does.
inline constexpr const char* ARG_DEBUG_COMPILATION_DIR = "/clang:-fdebug-compilation-dir=";
inline constexpr const char* ARG_DEBUG_PREFIX_MAP = "/clang:-fdebug-prefix-map=";
inline constexpr const char* ARG_OBJECT_OUTPUT = "/Fo";
inline constexpr const char* ARG_PDB_OUTPUT = "/Fd";
inline constexpr const char* ARG_DEBUG_INFO_PDB = "/Zi";
inline constexpr const char* ARG_DEBUG_INFO_EDIT_AND_CONTINUE = "/ZI";
inline constexpr const char* ARG_DEBUG_INFO_EMBEDDED = "/Z7";

// Build output helpers.
inline constexpr const char* DEBUG_OUTPUT_DIRECTORY = "obj";
inline constexpr const char* CL_EXE = "cl.exe";
inline constexpr const char* ENV_PATH = "Path";
inline constexpr const char* ENV_VC_TOOLS_INSTALL_DIR = "VCToolsInstallDir";
inline constexpr const char* ENV_HOST_ARCH = "VSCMD_ARG_HOST_ARCH";
inline constexpr const char* ENV_TARGET_ARCH = "VSCMD_ARG_TGT_ARCH";
inline constexpr const char* TLOG_READ = ".read.1.tlog";
inline constexpr const char* TLOG_WRITE = ".write.1.tlog";
inline constexpr const char* TLOG_CL_READ = "-cl.read.1.tlog";
inline constexpr const char* TLOG_CL_WRITE = "-cl.write.1.tlog";
// A relative ".." of a value placed below an output directory becomes this.
inline constexpr const char* PARENT_DIRECTORY_STAND_IN = "_up_";

// Log lines.
inline constexpr const char* LOG_CREATE_OUTPUT_DIRECTORY_FAILED =
    "Build Job failed to create output directory '%s'";
inline constexpr const char* LOG_CREATE_DEBUG_DIRECTORY_FAILED =
    "Build Job failed to create output Debug directory '%s'";
inline constexpr const char* LOG_CREATE_TEMPORARY_DIRECTORY_FAILED =
    "Build Job failed to create temporary output directory '%s'";
inline constexpr const char* LOG_PATH_CREATED = "Path was missing. Created '%s'";
inline constexpr const char* LOG_TRACKER_DIRECTORY_FAILED =
    "Failed to create MS Tracker.EXE output directory '%s'";
inline constexpr const char* LOG_TRACKER_READ_CREATED =
    "Build output MS Tracker.EXE TLOG Read file was missing. Created '%s'";
inline constexpr const char* LOG_TRACKER_WRITE_CREATED =
    "Build output MS Tracker.EXE TLOG Write file was missing. Created '%s'";
inline constexpr const char* LOG_UNKNOWN_TYPE_ID = "Cannot craete BuildJobItem : Unknown typeID : %s";
} // namespace Quarn::Utils::Build::BuildJobText
