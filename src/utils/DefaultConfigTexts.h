#pragma once

#include <string>

namespace Quarn::Utils
{
// The installation-wide default cluster secret of the common configuration text.
// Every installation starts with it so a fresh cluster works; it should be changed.
inline constexpr const char* DEFAULT_CLUSTER_SECRET_KEY = "QRN7K2MX9BV4TW8HP";

// The default text of quarn-common.xml: only logging.level and cluster_secret_key
// are set; every other key is documented in a comment.
const std::string& defaultCommonConfigText();
// The default text of quarn-agent.xml: nothing is set; every key is documented
// in a comment.
const std::string& defaultAgentConfigText();
// The default texts of quarn-scheduler.xml, quarn-monitor.xml and quarn-cl.xml.
const std::string& defaultSchedulerConfigText();
const std::string& defaultMonitorConfigText();
const std::string& defaultHookConfigText();
} // namespace Quarn::Utils
