#pragma once

#include <string>

namespace Quarn::Scheduler
{
// The text written as quarn-scheduler.xml when that file is missing: every key
// stands in a comment with its default, so the file sets nothing.
const std::string& defaultSchedulerConfigText();
} // namespace Quarn::Scheduler
