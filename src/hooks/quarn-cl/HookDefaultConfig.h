#pragma once

#include <string>

namespace Quarn::Hook
{
// The text written as quarn-cl.xml when that file is missing.
const std::string& defaultHookConfigText();
} // namespace Quarn::Hook
