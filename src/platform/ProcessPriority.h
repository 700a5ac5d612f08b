#pragma once

#include <sys/types.h>

// Windows priority classes on Linux: each class is a fixed nice value.
namespace Quarn::Platform
{
enum class ProcessPriority
{
    High,        // nice -10
    Normal,      // nice 0
    BelowNormal, // nice +10
};

int niceValueOf(ProcessPriority priority);

// Gives a process (0: this one) the nice value of a priority class. A refusal is
// logged once per program as a warning and never stops it; the result tells
// whether the value was set.
bool setProcessPriority(pid_t pid, ProcessPriority priority);

// Logs the warning for a refused priority, once per program (used when a child
// could not take its priority).
void warnPriorityRefused(ProcessPriority priority, int errorCode);
} // namespace Quarn::Platform
