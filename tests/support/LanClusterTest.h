#pragma once

// A test of a table's rows on a LanCluster with the slots given: skipped, with
// the reason, where the LAN of network namespaces cannot be made.

#include "support/LanCluster.h"

#include <gtest/gtest.h>

namespace Quarn::TestSupport
{
template <typename Row> class LanClusterTest : public ::testing::TestWithParam<Row>, protected LanCluster
{
protected:
    LanClusterTest(unsigned ownSlots, unsigned otherSlots) : LanCluster(ownSlots, otherSlots) {}

    void SetUp() override
    {
        if (!lan.available())
            GTEST_SKIP() << "no LAN of network namespaces: " << lan.reason();
    }
};
} // namespace Quarn::TestSupport
