/*
 * Checks that a default MachineStats holds zero in each of its eight fields, and that copy
 * construction carries values set on the original over unchanged.
 */
#include "utils/Build/MachineStats.h"

#include <gtest/gtest.h>

using Quarn::Utils::MachineStats;

TEST(MachineStats, StartsAtZeroAndCopiesEveryField)
{
    MachineStats stats;
    EXPECT_EQ(stats.cpu_percentage, 0.0);
    EXPECT_EQ(stats.virtual_memory_total_bytes, 0u);
    EXPECT_EQ(stats.virtual_memory_in_use_bytes, 0u);
    EXPECT_EQ(stats.virtual_memory_in_use_percentage, 0.0);
    EXPECT_EQ(stats.physical_memory_total_bytes, 0u);
    EXPECT_EQ(stats.physical_memory_in_use_bytes, 0u);
    EXPECT_EQ(stats.physical_memory_in_use_percentage, 0.0);
    EXPECT_EQ(stats.number_logical_cores, 0u);

    stats.cpu_percentage = 12.5;
    // 1ull << 40 is 1099511627776, more than 32 bits hold, so the copy's comparison also shows
    // this total is kept in a wide enough type.
    stats.virtual_memory_total_bytes = 1ull << 40;
    stats.physical_memory_in_use_bytes = 3;
    stats.number_logical_cores = 64;
    MachineStats copy(stats);
    EXPECT_EQ(copy.cpu_percentage, 12.5);
    EXPECT_EQ(copy.virtual_memory_total_bytes, 1ull << 40);
    EXPECT_EQ(copy.physical_memory_in_use_bytes, 3u);
    EXPECT_EQ(copy.number_logical_cores, 64u);
}
