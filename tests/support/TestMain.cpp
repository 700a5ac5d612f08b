/*
 * Runs all gtest tests after Platform::ignoreSigPipe, inside the folder
 * PrivateWorkingFolder::enter gives, and removes that folder before returning the tests' result.
 */
#include "platform/Platform.h"
#include "support/PrivateWorkingFolder.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    Quarn::Platform::ignoreSigPipe();
    ::testing::InitGoogleTest(&argc, argv);
    const Quarn::TestSupport::PrivateWorkingFolder* folder =
        Quarn::TestSupport::PrivateWorkingFolder::enter();
    const int result = RUN_ALL_TESTS();
    folder->remove();
    return result;
}
