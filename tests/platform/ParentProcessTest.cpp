/*
 * Checks getParentProcessId against getppid, and that getProcessImageFileName gives the executable
 * path of the test binary and of a launched child, and an empty string for a process id that is
 * not in use.
 */
#include "platform/ParentProcess.h"

#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/Process.h>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace Quarn::Platform;

TEST(ParentProcess, ImageOfARunningProcess)
{
    EXPECT_EQ(getParentProcessId(), static_cast<unsigned>(::getppid()));
    std::string self = getProcessImageFileName(static_cast<unsigned>(::getpid()));
    EXPECT_EQ(Poco::Path(self).getFileName(), "test-platform");
    EXPECT_TRUE(Poco::File(self).exists());

    // A child's image is the program it runs.
    Poco::Pipe out;
    // The five-second sleep keeps the child alive while it is polled below.
    Poco::ProcessHandle child = Poco::Process::launch("/bin/sleep", {"5"}, nullptr, &out, nullptr);
    // Until the child has run exec it still shows the parent's image.
    std::string image;
    // Polls up to 200 times, 10 ms apart (about two seconds), until the child's exec has taken
    // effect.
    for (int i = 0; i < 200 && Poco::Path(image).getFileName() != "sleep"; ++i)
    {
        if (i > 0)
            ::usleep(10000);
        image = getProcessImageFileName(static_cast<unsigned>(child.id()));
    }
    // Killing and then waiting reaps the child, so no zombie outlives the test.
    Poco::Process::kill(child);
    child.wait();
    EXPECT_EQ(Poco::Path(image).getFileName(), "sleep");

    // A process id no process is expected to hold gives an empty name, not an error.
    EXPECT_EQ(getProcessImageFileName(0x7FFFFFF0u), "");
}
