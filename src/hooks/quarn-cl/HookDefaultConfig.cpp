/*
 * Returns one XML text that holds the hook's default settings: a logging level, agent settings,
 * socket options, the sizes of two thread pools and a delay after each compile. Most elements are
 * left as XML comments, so the only value the text sets is the level "information", plus the empty
 * sections.
 */
#include "hooks/quarn-cl/HookDefaultConfig.h"

namespace Quarn::Hook
{
// Every call returns the same object, so callers may keep the reference for the life of the
// program.
const std::string& defaultHookConfigText()
{
    // A function-local static is built on the first call only, and C++11 makes that first build
    // thread-safe. The raw string literal keeps the XML's quotes and line breaks exactly as
    // written.
    static const std::string text = R"(<?xml version="1.0" encoding="utf-8"?>
<!--
  Settings of quarn-cl, the compiler hook that MSBuild starts in place of cl.exe.
  Settings of quarn-common.xml take precedence over the same settings here: a key set here is used
  only when quarn-common.xml does not set it.
-->
<config>
  <logging>
    <!-- One of: none, fatal, critical, error, warning, notice, information, debug, trace.
         Used when quarn-common.xml sets no level; the environment variable QUARN_LOG_LEVEL
         overrides both. -->
    <level>information</level>
  </logging>
  <agent>
    <!-- Address of the Quarn agent of this machine. When empty, QUARN_AGENT_ADDRESS is used,
         else the address of the default network interface. -->
    <!-- <ip_address></ip_address> -->
    <!-- TCP port of the agent; QUARN_AGENT_PORT overrides it. -->
    <!-- <ip_port>5556</ip_port> -->
    <!-- Seconds a source waits for its result while the agent answers but gives no source of the
         build a result; then it is compiled here. -->
    <!-- <no_progress_timeout_seconds>180</no_progress_timeout_seconds> -->
  </agent>
  <!-- Socket options for this program, used where quarn-common.xml does not set them. -->
  <network_socket_options>
  </network_socket_options>
  <!-- Number of threads that build jobs; computed from the logical cores when empty. -->
  <build_job_submission_thread_pool>
    <!-- <min_capacity></min_capacity> -->
    <!-- <max_capacity></max_capacity> -->
  </build_job_submission_thread_pool>
  <!-- Number of threads that pre-process sources; computed from the agent's slots when empty. -->
  <pre_processing_thread_pool>
    <!-- <min_capacity></min_capacity> -->
    <!-- <max_capacity></max_capacity> -->
  </pre_processing_thread_pool>
  <troubleshooting>
    <!-- Milliseconds to wait after starting each compile; -1 waits not at all. -->
    <!-- <sleep_after_each_build_job_submission_millisecs>20</sleep_after_each_build_job_submission_millisecs> -->
  </troubleshooting>
</config>
)";
    // The reference points at the static above, so no copy is made here; a caller that needs its
    // own text copies it.
    return text;
}
} // namespace Quarn::Hook
