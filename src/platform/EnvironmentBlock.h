#pragma once

#include <string>
#include <vector>

namespace Quarn::Platform
{
// The process's environment block: one "NAME=value" entry per variable, in the
// order the process holds them (the stand-in for GetEnvironmentStrings).
std::vector<std::string> readEnvironmentBlock();
} // namespace Quarn::Platform
