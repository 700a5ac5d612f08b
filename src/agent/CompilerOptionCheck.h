#pragma once

// The compiler options a job of another agent may carry: an allow-list of
// options known to be harmless for compiling one pre-processed file. Each
// argument is one argument of the compiler as it gets it. Refused is every
// other argument: any option that names a file or a plug-in (/FI, /Tp<path>,
// -Xclang, /clang:, -fplugin, /Fp, /Yu, ...), a response file (@file), a file
// named outside an option, a "--" option; a macro definition that makes the
// compiler look at a file (IncludeDirectiveScan). Allowed besides: the object
// and debug-information outputs ("/Fo", "/Fd"), which this agent places in its
// own work directory, and the include-path options (with their values), which
// are left out before the compile (withoutIncludeSearch). A job that carries a
// refused option is not built for another agent.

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
