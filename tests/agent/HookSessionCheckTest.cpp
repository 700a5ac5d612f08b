// Whether a hook's job stays within its developer's session folder: the folder
// must be a directory (no link) of the account at the other end of the hook's
// connection, and every file the agent reads or writes for the job must lie
// within it, reached with no link. Real folders, files and links in a
// temporary tree; the account is the test's own, or one that is not.

#include "agent/HookSessionCheck.h"
#include "support/TempTree.h"
#include "utils/Build/BuildJob.h"
#include "utils/Build/BuildJobItemMSVSCPP.h"

#include <Poco/File.h>

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

using namespace Quarn;
using Quarn::Agent::HookSessionCheck;
using Quarn::TestSupport::TempTree;

namespace
{
const std::string kSession = "0f8fad5b-d9cb-469f-a165-70867728950e";

class HookSessionCheckTest : public ::testing::Test
{
protected:
    HookSessionCheckTest()
    {
        tree.write("work/" + kSession + "/src/a.cpp.i", "int a;\n");
        tree.write("work/other/src/a.cpp.i", "int secret;\n");
    }

    std::string session() const { return tree.path("work/" + kSession); }
    std::string other() const { return tree.path("work/other"); }
    static long me() { return static_cast<long>(::geteuid()); }

    TempTree tree;
};

TEST_F(HookSessionCheckTest, OnlyADirectoryOfTheConnectingAccountIsTheJobsSessionFolder)
{
    const std::string linked = tree.path("work/linked");
    ASSERT_EQ(::symlink(session().c_str(), linked.c_str()), 0);
    struct Case
    {
        const char* name;
        std::string folder;
        long account;
        bool taken;
    };
    const std::vector<Case> cases{
        {"the account's own folder", session(), me(), true},
        {"another account's folder", session(), me() + 1, false},
        {"an account not learned", session(), -1, false},
        {"a link to the account's folder", linked, me(), false},
        {"a file", tree.write("work/file", "x"), me(), false},
        {"nothing", tree.path("work/missing"), me(), false},
    };
    for (const Case& each : cases)
    {
        SCOPED_TRACE(each.name);
        const HookSessionCheck check(each.folder, each.account);
        EXPECT_EQ(check.folderRefusal().empty(), each.taken) << check.folderRefusal();
    }
}

TEST_F(HookSessionCheckTest, APathIsTheSessionsOnlyWithinItsFolderReachedWithNoLink)
{
    const std::string outside = tree.path("work/other/src/a.cpp.i");
    ASSERT_EQ(
        ::symlink(tree.path("work/other/src").c_str(), tree.path("work/" + kSession + "/linked").c_str()), 0);
    ASSERT_EQ(::symlink(outside.c_str(), tree.path("work/" + kSession + "/src/b.cpp.i").c_str()), 0);
    tree.write("work/" + kSession + "/plain", "x");
    struct Case
    {
        const char* name;
        std::string path;
        bool taken;
    };
    const std::vector<Case> cases{
        {"a file within", session() + "/src/a.cpp.i", true},
        {"a file within, not written yet", session() + "/src/deeper/c.obj", true},
        {"a parent part that climbs out", session() + "/../other/src/a.cpp.i", false},
        {"a parent part that climbs back in", session() + "/src/../src/a.cpp.i", false},
        {"another folder", outside, false},
        {"a folder whose name starts as the session's", session() + "x/a.obj", false},
        {"the folder itself", session() + "/", false},
        {"a link to another folder on the way", session() + "/linked/a.cpp.i", false},
        {"a link at the file", session() + "/src/b.cpp.i", false},
        {"a file on the way", session() + "/plain/a.obj", false},
    };
    const HookSessionCheck check(session(), me());
    for (const Case& each : cases)
    {
        SCOPED_TRACE(each.name);
        EXPECT_EQ(check.pathRefusal(each.path).empty(), each.taken) << check.pathRefusal(each.path);
    }
}

TEST_F(HookSessionCheckTest, AJobIsTakenOnlyWhenTheCompilesInputAndObjectAreTheSessions)
{
    using Utils::Build::BuildJob;
    const std::string work = tree.path("work");
    auto jobOf = [&](int type, const std::string& source)
    {
        auto job = std::make_shared<BuildJob>(
            kSession, type, source, std::vector<std::string>{"/c", "/Foobj/"}, tree.path("project"), work,
            "VisualStudio.17.Release", "17.0", "x64", "14.38.33130", "10.0.22621.0", "");
        job->rederiveItemPaths(work, kSession);
        return job;
    };
    const HookSessionCheck check(session(), me());
    // The hook's own: a pre-processing of the project's source into the
    // session folder and the compile of that; a path that climbs is kept within.
    EXPECT_EQ(check.pathsRefusal(*jobOf(BuildJob::PRE_PROCESS_AND_COMPILE, "src/a.cpp")), "");
    EXPECT_EQ(check.pathsRefusal(*jobOf(BuildJob::PRE_PROCESS_AND_COMPILE, "../../../other/src/a.cpp")), "");
    // A compile of the source itself reads it where the build has it: not the session's.
    EXPECT_NE(check.pathsRefusal(*jobOf(BuildJob::COMPILE_SOURCE, "src/a.cpp")), "");
    // A link the developer made in the folder leads the input elsewhere.
    ASSERT_EQ(::symlink(tree.path("work/other/src").c_str(), tree.path("work/" + kSession + "/lib").c_str()),
              0);
    EXPECT_NE(check.pathsRefusal(*jobOf(BuildJob::PRE_PROCESS_AND_COMPILE, "lib/a.cpp")), "");
}
} // namespace
