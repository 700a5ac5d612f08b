#pragma once

// The compiler options a job of another agent may not carry: those that name
// output files (the object and its debug information are placed by this agent
// in its own work directory) and those that load code or further options into
// the compiler. A job that carries one is not built. Both functions take the
// arguments exactly as the compiler receives them, one argv entry each.

#include <string>
#include <vector>

namespace Quarn::Agent
{
// The first argument that is not allowed, or empty when all are.
std::string findDisallowedOption(const std::vector<std::string>& args);

// The arguments for compiling pre-processed input without any include search:
// the include-path and forced-include options (with their values) are left out,
// since they mean nothing for such input, and "/X" keeps the compiler from
// searching the INCLUDE paths.
std::vector<std::string> withoutIncludeSearch(const std::vector<std::string>& args);
} // namespace Quarn::Agent
