#pragma once

#include <string>

namespace Quarn::Platform
{
// The id of the process that started this one.
unsigned getParentProcessId();

// The path of the program a process runs (/proc/<id>/exe); empty when the
// process is gone or cannot be queried.
std::string getProcessImageFileName(unsigned processId);
} // namespace Quarn::Platform
