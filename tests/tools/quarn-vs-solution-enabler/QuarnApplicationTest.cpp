// End-to-end tests: they run the built quarn-vs-solution-enabler on a copy of the
// fixture solution inside a private platform tree.

#include "SolutionFixture.h"
#include "support/TempTree.h"
#include "utils/InstallPaths.h"

#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/Process.h>
#include <Poco/StreamCopier.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using Quarn::TestSupport::GameSolution;
using Quarn::TestSupport::TempTree;
using Quarn::TestSupport::xmlContent;

namespace
{
// What one run of the program left: its exit code, everything it printed, and its process id, from
// which the log file's name is made.
struct ProgramRun
{
    int exitCode = -1;
    std::string output; // standard output and standard error
    Poco::ProcessHandle::PID pid = 0;
};

// Starts the program when constructed and collects it in wait, so a test can have two runs going
// at once.
class Running
{
public:
    // handle is initialized by launch, which hands the pipe to the child. This works only because
    // out is declared before handle and so is constructed first.
    explicit Running(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {})
        : handle(launch(args, env))
    {
        // Closes this process's write end of the pipe, so reading reaches end of file once the
        // child exits instead of waiting on a writer that never closes.
        out.close(Poco::Pipe::CLOSE_WRITE);
    }
    ProgramRun wait()
    {
        ProgramRun run;
        run.pid = handle.id();
        // All output is read before waiting for the exit, so a child that fills the pipe is never
        // left blocked while the test waits on it.
        Poco::PipeInputStream stream(out);
        Poco::StreamCopier::copyToString(stream, run.output);
        run.exitCode = handle.wait();
        return run;
    }

private:
    Poco::ProcessHandle launch(const std::vector<std::string>& args,
                               const std::map<std::string, std::string>& env)
    {
        Poco::Process::Env environment(env.begin(), env.end());
        // Standard output and standard error share one pipe, so their lines interleave as written.
        // Standard input is not redirected.
        return Poco::Process::launch(QUARN_SOLUTION_ENABLER_PROGRAM, args, std::string(), nullptr, &out, &out,
                                     environment);
    }
    Poco::Pipe out;
    Poco::ProcessHandle handle;
};

// Blocks until the program exits.
ProgramRun runProgram(const std::vector<std::string>& args,
                      const std::map<std::string, std::string>& env = {})
{
    return Running(args, env).wait();
}

std::string logsDirectory()
{
    return Quarn::Utils::InstallPaths().getInstallDataLogsPath();
}

// A run with pid 4242 logs to "quarn-vs-solution-enabler.4242.log" in the installation's logs
// folder, so each run's log is found by its pid alone.
std::string logFileOf(const ProgramRun& run)
{
    return Poco::Path(logsDirectory(), "quarn-vs-solution-enabler." + std::to_string(run.pid) + ".log")
        .toString();
}
} // namespace

TEST(QuarnApplicationTest, HelpOptionsPrintTheOptionsAndProcessNothing)
{
    // The last list puts --info before an unknown option and a --solution without a value, showing
    // that a help option still exits 0 when the rest of the line holds errors.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"--help"},
                                               {"-h"},
                                               {"--version"},
                                               {"-v"},
                                               {"--info"},
                                               {"-i"},
                                               {"--info", "--bogus", "--solution"}})
    {
        SCOPED_TRACE(args[0]);
        TempTree tree;
        const ProgramRun run = runProgram(args);
        EXPECT_EQ(run.exitCode, 0) << run.output;
        // rfind with position 0 matches only at the start, so the output must begin with the
        // version line followed by a blank line.
        EXPECT_EQ(run.output.rfind("Version: 2.0.2.1\n\n", 0), 0u) << run.output;
        for (const char* text :
             {"Tool to enable or disable Quarn Build for a Visual Studio Solution", "OPTIONS",
              "--solution=file", "--quarn-install-bin-path=path", "--enable-quarn-build",
              "--disable-quarn-build", "--use-debug-binaries", "Print version info"})
            EXPECT_NE(run.output.find(text), std::string::npos) << text;
        EXPECT_FALSE(Poco::File(logsDirectory()).exists()) << "no logging is set up for the help";
    }
}

TEST(QuarnApplicationTest, OptionErrorsExitWith78)
{
    TempTree tree;
    GameSolution game(tree);
    const std::string solution = "--solution=" + game.path("Game.sln");
    // Each line fails option parsing: no solution, enable and disable together in long and short
    // form, a missing value, an unknown option, a solution given twice, and -g twice.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{},
                                               {"--enable-quarn-build"},
                                               {solution, "--enable-quarn-build", "--disable-quarn-build"},
                                               {solution, "-e", "-d"},
                                               {solution, "--quarn-install-bin-path"},
                                               {solution, "--no-such-option"},
                                               {solution, solution},
                                               {solution, "-g", "-g"}})
    {
        const ProgramRun run = runProgram(args);
        EXPECT_EQ(run.exitCode, 78) << run.output;
    }
    EXPECT_FALSE(game.exists(GameSolution::bakerUser)) << "nothing was processed";
}

TEST(QuarnApplicationTest, EnablesAndDisablesASolution)
{
    for (const char* solution : {"Game.sln", "Game.slnx"})
    {
        SCOPED_TRACE(solution);
        TempTree tree;
        GameSolution game(tree);
        // Kept to show below that disabling returns the engine's user file to this XML content.
        const std::string engineBefore = xmlContent(game.path(GameSolution::engineUser));

        // Without a build mode, projects are enabled; CLToolPath is the installation's bin directory.
        const ProgramRun enabled = runProgram({"--solution=" + game.path(solution)});
        EXPECT_EQ(enabled.exitCode, 0) << enabled.output;
        const std::string bin = Quarn::Utils::InstallPaths().getInstallBinPath();
        EXPECT_NE(game.read(GameSolution::bakerUser).find("<CLToolPath>" + bin + "</CLToolPath>"),
                  std::string::npos);
        EXPECT_NE(
            game.read(GameSolution::engineUser).find("<CLToolExe>quarn-cl_$(PlatformTarget).exe</CLToolExe>"),
            std::string::npos);

        const std::string log = TempTree::read(logFileOf(enabled));
        EXPECT_NE(
            log.find("Tool to enable or disable Quarn Build for a Visual Studio Solution starting v2.0.2.1"),
            std::string::npos)
            << log;
        EXPECT_NE(log.find("Quarn build will be : 'ENABLED'"), std::string::npos);
        EXPECT_EQ(log.find("Solution project name="), std::string::npos)
            << "debug lines need QUARN_LOG_LEVEL";

        // The short -s takes its value as the next argument.
        const ProgramRun disabled = runProgram({"-s", game.path(solution), "--disable-quarn-build"});
        EXPECT_EQ(disabled.exitCode, 0) << disabled.output;
        EXPECT_EQ(xmlContent(game.path(GameSolution::engineUser)), engineBefore);
    }
}

TEST(QuarnApplicationTest, InstallPathAndDebugBinariesFromTheCommandLine)
{
    TempTree tree;
    GameSolution game(tree);

    // Overrides the install path, so CLToolPath holds it verbatim, and asks for debug binaries,
    // which selects the quarn-cld_ executable. QUARN_LOG_LEVEL=debug lets the debug lines checked
    // in the log appear.
    const ProgramRun run =
        runProgram({"--solution=" + game.path("Game.sln"), "--quarn-install-bin-path=D:\\Quarn\\bin",
                    "--use-debug-binaries", "--enable-quarn-build"},
                   {{"QUARN_LOG_LEVEL", "debug"}});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    const std::string user = game.read(GameSolution::mathUser);
    EXPECT_NE(user.find("<CLToolExe>quarn-cld_$(PlatformTarget).exe</CLToolExe>"), std::string::npos);
    EXPECT_NE(user.find("<CLToolPath>D:\\Quarn\\bin</CLToolPath>"), std::string::npos);

    const std::string log = TempTree::read(logFileOf(run));
    for (const char* text : {"Quarn build with DEBUG binaries will be configured",
                             "Solution project name='Engine', fileNamePath='Engine\\Engine.vcxproj'",
                             "Node : name='", "Finished. Took "})
        EXPECT_NE(log.find(text), std::string::npos) << text;
}

TEST(QuarnApplicationTest, ExitCodesOfFailedRuns)
{
    TempTree tree;
    GameSolution game(tree);
    // A symbolic link to /proc/self/mem gives a solution path that exists but whose contents
    // cannot be read as a file.
    Poco::File("/proc/self/mem").linkTo(game.path("Unreadable.sln"), Poco::File::LINK_SYMBOLIC);
    struct Case
    {
        const char* name;
        std::string solution;
        int exitCode;
        const char* logged;
    };
    // The unreadable row uses that link. A project file passed as the solution exists and can be
    // read, but is refused for its content.
    const std::vector<Case> cases = {
        {"missing solution", game.path("Missing.sln"), 1, "does not exist."},
        {"unreadable solution", game.path("Unreadable.sln"), 1, "could not be read."},
        {"not a solution", game.path("Engine/Engine.vcxproj"), 1, "does not appear to be a solution"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const ProgramRun run = runProgram({"--solution=" + c.solution});
        EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
        EXPECT_NE(TempTree::read(logFileOf(run)).find(c.logged), std::string::npos);
    }
    // None of the failed runs reached project processing.
    EXPECT_FALSE(game.exists(GameSolution::bakerUser));
}

TEST(QuarnApplicationTest, AnUnwritableUserFileExitsWith1AfterTheOtherProjects)
{
    TempTree tree;
    GameSolution game(tree);
    // A directory in the place of the baker user file makes writing that file fail while the other
    // projects stay writable.
    Poco::File(game.path(GameSolution::bakerUser)).createDirectories();

    const ProgramRun run = runProgram({"--solution=" + game.path("Game.slnx")});
    // The run still finishes the other projects, checked below, and reports the one failure with
    // exit code 1.
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_TRUE(game.exists(GameSolution::mathUser));
    EXPECT_TRUE(game.exists(GameSolution::launcherUser));
    EXPECT_NE(game.read(GameSolution::engineUser).find("<CLToolExe>"), std::string::npos);
    EXPECT_NE(TempTree::read(logFileOf(run)).find("Failed to write Project User file"), std::string::npos);
}

TEST(QuarnApplicationTest, AUserFileThatDoesNotParseEndsASlnRunWith65)
{
    TempTree tree;
    GameSolution game(tree);
    // An unterminated root element makes the engine's user file fail to parse.
    game.write(GameSolution::engineUser, "<Project>\n");

    const ProgramRun run = runProgram({"--solution=" + game.path("Game.sln")});
    // Unlike a write failure, this ends the run at once with 65, so baker, which comes after
    // engine, gets no user file.
    EXPECT_EQ(run.exitCode, 65) << run.output;
    EXPECT_NE(TempTree::read(logFileOf(run)).find("QuarnApplication exited with error '"), std::string::npos);
    EXPECT_FALSE(game.exists(GameSolution::bakerUser)) << "the projects after it are not processed";
}

TEST(QuarnApplicationTest, EachRunWritesItsOwnLogFile)
{
    TempTree tree;
    GameSolution game(tree);
    // Both are launched before either is waited for, so the two runs overlap.
    Running first({"--solution=" + game.path("Game.sln")});
    Running second({"--solution=" + game.path("Game.slnx")});
    const ProgramRun a = first.wait();
    const ProgramRun b = second.wait();

    // Distinct pids mean distinct log files, and each log is checked for a line from its own run.
    ASSERT_NE(a.pid, b.pid);
    EXPECT_NE(TempTree::read(logFileOf(a)).find("Processing Solution file '" + game.path("Game.sln")),
              std::string::npos);
    EXPECT_NE(
        TempTree::read(logFileOf(b)).find("Processing Solution project file 'Engine/Engine.vcxproj' ..."),
        std::string::npos);
}
