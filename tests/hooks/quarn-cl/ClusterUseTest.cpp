#include "hooks/quarn-cl/ClusterUse.h"

#include "hooks/quarn-cl/HookTexts.h"
#include "support/LogCapture.h"
#include "support/TextAndWaits.h"

#include <Poco/Format.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using Quarn::Hook::ClusterUse;

namespace
{
std::string noticeStart()
{
    return Quarn::TestSupport::fixedStartOf(Quarn::Hook::Texts::CLUSTER_FAILED_HERE);
}
} // namespace

// The reason shown is the line that says what failed, never the line that only
// names the source, and never so long that the notice stops being one line.
TEST(ClusterUse, TheReasonOfAnAgentsReportIsItsLineThatSaysWhatFailed)
{
    const std::string longLine(300, 'x');
    // One byte first: the 400th byte falls inside a letter.
    std::string twoByteLetters = "a";
    for (int i = 0; i < 300; ++i)
        twoByteLetters += "\xC3\xA9"; // é
    struct Case
    {
        const char* what;
        std::string report;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"the error line after the source's name",
         "s0.cpp\r\nc1xx : fatal error C1083: Cannot open file: No space left on device\r\n",
         "c1xx : fatal error C1083: Cannot open file: No space left on device"},
        {"an error line before a note", "s0.cpp\r\nnote: see below\r\ns0.cpp(1): error C2065: 'x'\r\n",
         "s0.cpp(1): error C2065: 'x'"},
        {"a failure of the agent, not of the compiler", "Access to file denied: /w/session/obj",
         "Access to file denied: /w/session/obj"},
        {"the source's path as the first line", "/p/s0.cpp\nthe disk went away\n", "the disk went away"},
        {"only the source's name", "s0.cpp\r\n", "the compile did not succeed (exit code 3)"},
        {"no report", "", "the compile did not succeed (exit code 3)"},
        {"a long line", longLine + longLine, longLine + longLine.substr(0, 100) + "..."},
        {"two-byte letters cut at a letter", twoByteLetters, twoByteLetters.substr(0, 399) + "..."},
    };
    for (const Case& each : cases)
        EXPECT_EQ(ClusterUse::reasonOf(each.report, "/p/s0.cpp", 3), each.reason) << each.what;
}

// However many jobs fail at once, the run's notice is given once, with the
// reason of the one that came first; a new run may give it again.
TEST(ClusterUse, TheNoticeIsGivenOncePerRunWhateverTheThreads)
{
    Quarn::TestSupport::LogCapture log;
    ClusterUse use;
    std::mutex mutex;
    std::condition_variable go;
    bool started = false;
    std::vector<std::thread> jobs;
    for (int i = 0; i < 8; ++i)
        jobs.emplace_back(
            [&, i]
            {
                std::unique_lock<std::mutex> lock(mutex);
                go.wait(lock, [&] { return started; });
                lock.unlock();
                use.machineFailed("s" + std::to_string(i) + ".cpp", "reason " + std::to_string(i));
                use.builtHereAfterFailure();
            });
    {
        std::lock_guard<std::mutex> lock(mutex);
        started = true;
    }
    go.notify_all();
    for (std::thread& job : jobs)
        job.join();

    EXPECT_EQ(log.count(noticeStart()), 1u);
    EXPECT_EQ(use.counts().builtHereAfterFailure, 8u);

    use.reset();
    use.machineFailed("a.cpp", "the agent was lost");
    EXPECT_EQ(log.count(noticeStart()), 2u);
    EXPECT_TRUE(log.contains(Poco::format(std::string(Quarn::Hook::Texts::CLUSTER_FAILED_HERE),
                                          std::string("a.cpp"), std::string("the agent was lost"))));
    EXPECT_EQ(use.counts().builtHereAfterFailure, 0u);
}
