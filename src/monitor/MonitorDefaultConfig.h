#pragma once

#include <string>

namespace Quarn::Monitor
{
// The default text of quarn-monitor.xml: nothing is set; the sections show in
// comments what may be overridden for the monitor alone.
const std::string& defaultMonitorConfigText();
} // namespace Quarn::Monitor
