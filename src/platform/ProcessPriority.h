#pragma once

namespace Quarn::Platform
{
// Windows priority classes as nice values: High -10, Normal 0, Below normal +10.
enum class PriorityClass
{
    BelowNormal,
    Normal,
    High,
};

int niceValueOf(PriorityClass priority);

// Sets every thread of the process (0: this process) to the class's nice value.
// A refusal (for instance raising without the privilege) is logged once per
// process as a warning; the program goes on. Returns whether it was applied.
bool setProcessPriorityClass(PriorityClass priority, int processId = 0);

// Logs a refused change to the nice value as a warning: the first refusal of the
// process only, whether the program itself or a child was to be changed.
void logPriorityRefused(int processId, int nice, int error);
} // namespace Quarn::Platform
