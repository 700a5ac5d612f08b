#include "platform/Platform.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    Quarn::Platform::ignoreSigPipe();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
