#pragma once

// The compiler options a job of another agent may not carry: those that name
// output files (the object and its debug information are placed by this agent
// in its own work directory) and those that load code into the compiler. A job
// that carries one is not built.

#include <string>
#include <vector>

namespace Quarn::Agent
{
// The first argument that is not allowed, or empty when all are.
std::string findDisallowedOption(const std::vector<std::string>& args);
} // namespace Quarn::Agent
