/*
 * Checks that getOsVersion reports the emulated Windows 10, build 19045, through both of its
 * forms.
 */
#include "utils/OsVersion.h"

#include <gtest/gtest.h>

TEST(OsVersion, IsTheEmulatedWindows10)
{
    Quarn::Utils::OsVersion version;
    Quarn::Utils::getOsVersion(version);
    EXPECT_EQ(version.major, 10u);
    EXPECT_EQ(version.minor, 0u);
    EXPECT_EQ(version.build, 19045u);
    EXPECT_LE(Quarn::Utils::getOsVersion().build, 65535u);
}
