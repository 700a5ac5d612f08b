/*
 * Checks that ignoreSigPipe turns a write to a closed pipe into an EPIPE error, that TempTree sets
 * QUARN_PLATFORM_ROOT for its lifetime and then restores it, and that LogCapture collects lines
 * from loggers created before it.
 */
#include "platform/Platform.h"
#include "support/LogCapture.h"
#include "support/TempTree.h"

#include <Poco/Environment.h>
#include <Poco/Logger.h>

#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

using namespace Quarn;

TEST(Platform, SigPipeIsIgnoredSoAClosedPeerCannotEndTheProcess)
{
    Platform::ignoreSigPipe();
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    EXPECT_EQ(::write(fds[1], "x", 1), -1);
    EXPECT_EQ(errno, EPIPE);
    ::close(fds[1]);
}

TEST(TestSupport, TempTreeSetsAndRestoresThePlatformRoot)
{
    std::string root;
    {
        TestSupport::TempTree tree;
        root = tree.root();
        EXPECT_EQ(Poco::Environment::get("QUARN_PLATFORM_ROOT"), root);
        std::string file = tree.write("etc/opt/x.txt", "abc");
        EXPECT_EQ(TestSupport::TempTree::read(file), "abc");
    }
    // The "" default covers the case where the variable was unset before the tree existed.
    EXPECT_NE(Poco::Environment::get("QUARN_PLATFORM_ROOT", ""), root);
}

TEST(TestSupport, LogCaptureSeesLinesOfExistingLoggers)
{
    // The logger is made before the capture starts, so the capture must attach to loggers that
    // already exist.
    Poco::Logger& logger = Poco::Logger::get("TestSupport.Existing");
    TestSupport::LogCapture capture;
    logger.information("hello %s", std::string("world"));
    EXPECT_TRUE(capture.contains("hello world"));
    // Exactly one match shows the line was captured once, not once per handler.
    EXPECT_EQ(capture.count("hello"), 1u);
}
