/*
 * Zeroes every load figure, so a report that was never measured reads as no CPU, no memory and no
 * cores.
 */
#include "utils/Build/MachineStats.h"

namespace Quarn::Utils
{
MachineStats::MachineStats()
    : cpu_percentage(0.0), virtual_memory_total_bytes(0), virtual_memory_in_use_bytes(0),
      virtual_memory_in_use_percentage(0.0), physical_memory_total_bytes(0), physical_memory_in_use_bytes(0),
      physical_memory_in_use_percentage(0.0), number_logical_cores(0)
{
}
} // namespace Quarn::Utils
