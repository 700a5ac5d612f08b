#pragma once

#include <Poco/Types.h>

namespace Quarn::Utils
{
// One machine's load, as an agent measures it and reports it in its status
// message (the message writes and reads it; the field names are its JSON keys,
// see ClusterRecordKeys.h). A plain value, replaced whole at each report.
struct MachineStats
{
    MachineStats();

    double cpu_percentage;
    Poco::UInt64 virtual_memory_total_bytes;
    Poco::UInt64 virtual_memory_in_use_bytes;
    double virtual_memory_in_use_percentage;
    Poco::UInt64 physical_memory_total_bytes;
    Poco::UInt64 physical_memory_in_use_bytes;
    double physical_memory_in_use_percentage;
    Poco::UInt16 number_logical_cores;
};
} // namespace Quarn::Utils
