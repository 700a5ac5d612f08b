// End-to-end tests of user files the caller may not write and user files that are
// symbolic links, through the built quarn-vs-solution-enabler.

#include "SolutionFixture.h"
#include "support/InstalledTree.h"
#include "support/TempTree.h"

#include <Poco/File.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using Quarn::TestSupport::GameSolution;
using Quarn::TestSupport::runProgram;
using Quarn::TestSupport::TempTree;

namespace
{
const char* const kSetpriv = "/usr/bin/setpriv";

// The command that runs the solution enabler as a user without privileges: as
// root through setpriv with the "nobody" ids, otherwise directly. Empty when the
// tests cannot drop their privileges.
std::vector<std::string> unprivilegedCommand()
{
    if (::geteuid() != 0)
        return {QUARN_SOLUTION_ENABLER_PROGRAM};
    if (::access(kSetpriv, X_OK) != 0)
        return {};
    return {kSetpriv, "--reuid=65534", "--regid=65534", "--clear-groups", QUARN_SOLUTION_ENABLER_PROGRAM};
}

struct stat statOf(const std::string& path)
{
    struct stat st = {};
    ::lstat(path.c_str(), &st);
    return st;
}
} // namespace

// The project directory is writable, the user file is not: the file is left as it
// was (same file, same bytes), the run says so and ends with 1.
TEST(UserFileAccessTest, AReadOnlyUserFileInAWritableDirectoryIsLeftAsItWas)
{
    std::vector<std::string> command = unprivilegedCommand();
    if (command.empty())
        GTEST_SKIP() << "cannot run the program without privileges (no setpriv)";
    TempTree tree;
    GameSolution game(tree);
    // Everyone may enter and write the tree (the unprivileged user too), and the
    // program keeps its data below it.
    ASSERT_EQ(std::system(("chmod -R a+rwX '" + tree.root() + "'").c_str()), 0);
    const std::string user = game.path(GameSolution::engineUser);
    const std::string before = game.read(GameSolution::engineUser);
    ASSERT_EQ(::chmod(user.c_str(), 0444), 0);
    const struct stat old = statOf(user);

    const std::string program = command.front();
    command.erase(command.begin());
    command.push_back("--solution=" + game.path("Game.sln"));
    const auto run = runProgram(program, command, tree.root(), {{"QUARN_PLATFORM_ROOT", tree.path("root")}});
    EXPECT_EQ(run.exitCode, 1) << run.output << run.errors;
    EXPECT_NE(run.errors.find("Failed to write Project User file '" + user + "'"), std::string::npos)
        << run.errors;
    const struct stat now = statOf(user);
    EXPECT_EQ(now.st_ino, old.st_ino) << "the file was replaced";
    EXPECT_EQ(now.st_mode, old.st_mode);
    EXPECT_EQ(game.read(GameSolution::engineUser), before);
    EXPECT_NE(game.read(GameSolution::mathUser).find("<CLToolExe>"), std::string::npos)
        << "the other projects are still switched";
}

// A user file that is a symbolic link stays a link; the file it names is written.
TEST(UserFileAccessTest, AUserFileThatIsALinkIsWrittenThroughToItsTarget)
{
    TempTree tree;
    GameSolution game(tree);
    const std::string user = game.path(GameSolution::engineUser);
    const std::string target = tree.write("shared/Engine.vcxproj.user", game.read(GameSolution::engineUser));
    Poco::File(user).remove();
    ASSERT_EQ(::symlink(target.c_str(), user.c_str()), 0);

    const auto run = runProgram(QUARN_SOLUTION_ENABLER_PROGRAM, {"--solution=" + game.path("Game.sln")},
                                tree.root(), {{"QUARN_PLATFORM_ROOT", tree.path("root")}});
    EXPECT_EQ(run.exitCode, 0) << run.output << run.errors;
    EXPECT_TRUE(S_ISLNK(statOf(user).st_mode));
    EXPECT_NE(TempTree::read(target).find("<CLToolExe>"), std::string::npos);
    std::vector<std::string> left;
    Poco::File(tree.path("shared")).list(left);
    EXPECT_EQ(left.size(), 1u) << "no temporary file is left behind";
}
