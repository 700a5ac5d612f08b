/*
 * Tests SolutionEnabler end to end on a copy of the "Game" fixture solution. Each test makes a
 * fresh TempTree, copies the fixture into it through GameSolution and captures the log with
 * LogCapture. It then runs the enabler through run() and checks the .vcxproj.user files that were
 * written or changed, together with the messages logged. Expected files are either exact text
 * built by userFile or compared with xmlContent when only structure matters. The cases cover .sln
 * and .slnx input, enabling and disabling, repeated runs, unusable solutions and user files, file
 * modes and how listed project paths resolve.
 */
#include "tools/quarn-vs-solution-enabler/SolutionEnabler.h"

#include "SolutionFixture.h"
#include "support/LogCapture.h"
#include "support/TempTree.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Path.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

using Quarn::TestSupport::GameSolution;
using Quarn::TestSupport::LogCapture;
using Quarn::TestSupport::TempTree;
using Quarn::TestSupport::xmlContent;
using Quarn::Tools::SolutionEnabler;

namespace
{
// The install directory every run passes unless a test gives another one. It ends in a slash and
// is expected verbatim in CLToolPath, so expected texts must use this same string.
const std::string binPath = "/opt/Quarn/bin/";

// Builds a new SolutionEnabler for each call and returns what process() returns, so no state
// carries over between runs. An exception thrown by process() reaches the test unchanged.
bool run(const std::string& solution, bool enable, bool debug = false, const std::string& bin = binPath)
{
    return SolutionEnabler(bin, solution, enable, debug).process();
}

// The exact bytes of a user file the enabler creates from nothing: the XML declaration, Project
// with the MSBuild namespace, and one PropertyGroup with CLToolExe before CLToolPath, tab-indented
// with LF line ends. For example, userFile(hook, binPath) expects CLToolExe
// "quarn-cl_$(PlatformTarget).exe" and CLToolPath "/opt/Quarn/bin/".
std::string userFile(const std::string& exe, const std::string& path)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<Project ToolsVersion=\"Current\" "
           "xmlns=\"http://schemas.microsoft.com/developer/msbuild/2003\">\n"
           "\t<PropertyGroup>\n"
           "\t\t<CLToolExe>" +
           exe +
           "</CLToolExe>\n"
           "\t\t<CLToolPath>" +
           path +
           "</CLToolPath>\n"
           "\t</PropertyGroup>\n"
           "</Project>\n";
}

// The CLToolExe value expected when debug is false. $(PlatformTarget) is written as is, not
// expanded.
const std::string hook = "quarn-cl_$(PlatformTarget).exe";
// The CLToolExe value expected when run with debug true.
const std::string debugHook = "quarn-cld_$(PlatformTarget).exe";

// Puts a CR before every LF, so "a\nb\n" becomes "a\r\nb\r\n". Text that already has CR LF would
// get a second CR.
std::string toCrLf(const std::string& text)
{
    std::string out;
    for (char c : text)
    {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}
} // namespace

// Both cases run the same checks, so the .sln reader must give the same projects for either form
// of the file.
TEST(SolutionEnablerTest, EnablesTheCppProjectsOfASlnWhateverItsLineEnds)
{
    struct Case
    {
        const char* name;
        bool windowsForm; // CR LF line ends and a byte-order mark, as Visual Studio writes it
    };
    for (const Case& c : {Case{"line feeds", false}, Case{"CR LF with BOM", true}})
    {
        SCOPED_TRACE(c.name);
        TempTree tree;
        GameSolution game(tree);
        // Only the solution file is rewritten; the project and user files it lists stay as in the
        // fixture.
        if (c.windowsForm)
            game.write("Game.sln", "\xEF\xBB\xBF" + toCrLf(game.read("Game.sln")));
        LogCapture log(6);

        EXPECT_TRUE(run(game.path("Game.sln"), true));

        EXPECT_EQ(game.read(GameSolution::bakerUser), userFile(hook, binPath));
        EXPECT_EQ(game.read(GameSolution::mathUser), userFile(hook, binPath));
        EXPECT_FALSE(game.exists(GameSolution::launcherUser)) << "a C# project is left alone";
        EXPECT_FALSE(game.exists("Tools/Tools.user")) << "a solution folder is no project";
        // The logged path is the project path as listed in the solution, with backslashes, not the
        // resolved native path.
        EXPECT_TRUE(log.contains("Processing Solution project file 'Libs\\Core\\Math\\CoreMath.vcxproj'"));
        EXPECT_EQ(log.count("Solution project '\"Broken\"' has fewer than two fields, skipped."), 1u)
            << "the line with one field is skipped with a warning";
        // Not even a "Processing" line names Launcher, so the C# entry is dropped before any
        // project work starts.
        EXPECT_FALSE(log.contains("Launcher"));
    }
}

// Under the .slnx the C# Launcher project is enabled too, unlike under the .sln. Passing debug
// true selects debugHook for every project.
TEST(SolutionEnablerTest, SlnxEnablesEveryListedProject)
{
    TempTree tree;
    GameSolution game(tree);
    LogCapture log;

    EXPECT_TRUE(run(game.path("Game.slnx"), true, true));

    EXPECT_EQ(game.read(GameSolution::bakerUser), userFile(debugHook, binPath));
    EXPECT_EQ(game.read(GameSolution::mathUser), userFile(debugHook, binPath));
    EXPECT_EQ(game.read(GameSolution::launcherUser), userFile(debugHook, binPath));
    EXPECT_EQ(log.count("Processing Solution project file '"), 4u)
        << "the Project attribute of a BuildDependency is not a listed project";
    EXPECT_TRUE(log.contains("Project Node Attribute Id='8d9e0f1a-2b3c-4d4e-9f5a-6b7c8d9e0f1a'"));
}

// Engine's user file exists in the fixture with other content, so this shows that enabling merges
// into an existing file and disabling brings its XML content back. Both solution forms are
// checked.
TEST(SolutionEnablerTest, EnableThenDisableRestoresTheUserFiles)
{
    for (const char* solution : {"Game.sln", "Game.slnx"})
    {
        SCOPED_TRACE(solution);
        TempTree tree;
        GameSolution game(tree);
        // Taken as xmlContent rather than raw text, because only the structure has to come back
        // after disabling, not the layout.
        const std::string engineBefore = xmlContent(game.path(GameSolution::engineUser));
        LogCapture log;

        ASSERT_TRUE(run(game.path(solution), true));
        const std::string engineEnabled = game.read(GameSolution::engineUser);
        EXPECT_NE(engineEnabled.find("<CLToolExe>" + hook + "</CLToolExe>"), std::string::npos);
        EXPECT_NE(engineEnabled.find("<CLToolPath>" + binPath + "</CLToolPath>"), std::string::npos);
        EXPECT_NE(engineEnabled.find("<ShowAllFiles>true</ShowAllFiles>"), std::string::npos);
        // One insertion per processed project: Engine, Asset Baker and CoreMath under the .sln,
        // plus Launcher under the .slnx.
        EXPECT_EQ(log.count("Inserting new 'PropertyGroup' node"),
                  std::string(solution) == "Game.sln" ? 3u : 4u);

        // Disabling runs on the files the enable just wrote, so it must strip exactly what was
        // added.
        ASSERT_TRUE(run(game.path(solution), false));
        EXPECT_EQ(xmlContent(game.path(GameSolution::engineUser)), engineBefore);
        // A user file the tool created is kept, with an empty Project element.
        EXPECT_EQ(game.read(GameSolution::bakerUser),
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                  "<Project ToolsVersion=\"Current\" "
                  "xmlns=\"http://schemas.microsoft.com/developer/msbuild/2003\"></Project>\n");
    }
}

// A second enable with the same settings leaves Engine's file byte for byte the same. Changing
// debug and bin rewrites the existing CLToolExe and CLToolPath texts instead of adding another
// group, and going back gives the first form again.
TEST(SolutionEnablerTest, EnablingAgainGivesTheSameFile)
{
    TempTree tree;
    GameSolution game(tree);
    LogCapture log;

    ASSERT_TRUE(run(game.path("Game.sln"), true));
    const std::string first = game.read(GameSolution::engineUser);
    ASSERT_TRUE(run(game.path("Game.sln"), true));
    EXPECT_EQ(game.read(GameSolution::engineUser), first);
    EXPECT_EQ(game.read(GameSolution::bakerUser), userFile(hook, binPath));

    // Debug binaries and another install path update the texts in place.
    ASSERT_TRUE(run(game.path("Game.sln"), true, true, "/srv/quarn/bin"));
    EXPECT_EQ(game.read(GameSolution::bakerUser), userFile(debugHook, "/srv/quarn/bin"));
    ASSERT_TRUE(run(game.path("Game.sln"), true));
    EXPECT_EQ(game.read(GameSolution::engineUser), first);
    EXPECT_EQ(game.read(GameSolution::bakerUser), userFile(hook, binPath));
}

TEST(SolutionEnablerTest, UpdatesExistingUserFiles)
{
    const std::string head = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                             "<Project ToolsVersion=\"Current\" "
                             "xmlns=\"http://schemas.microsoft.com/developer/msbuild/2003\">\n";
    const std::string other = "  <PropertyGroup Label=\"Other\">\n    <ShowAllFiles>true</ShowAllFiles>\n"
                              "  </PropertyGroup>\n";
    const std::string tail = "</Project>\n";
    // The group enable appends when Project holds no tool element yet. It is indented like its
    // siblings, but the comparison drops indentation between elements anyway.
    const std::string group = "  <PropertyGroup>\n    <CLToolExe>" + hook + "</CLToolExe>\n    <CLToolPath>" +
                              binPath + "</CLToolPath>\n  </PropertyGroup>\n";
    struct Case
    {
        const char* name;
        bool enable;
        std::string before;
        std::string after; // compared as XML
    };
    // The second case shows that a group already holding one tool element gets the other appended
    // after its own children, and no new group is added. The third shows that every duplicate is
    // updated. In the fourth, a blank-only text counts as a value and the group still holds no
    // tool element, so one is appended. In the fifth, a root other than Project leaves the file
    // unchanged, yet the run still succeeds.
    const std::vector<Case> cases = {
        {"enable appends the group as the last child of Project", true, head + other + tail,
         head + other + group + tail},
        {"enable gives empty elements their text and adds the missing one", true,
         head +
             "  <PropertyGroup><CLToolExe/><Keep>1</Keep></PropertyGroup>\n"
             "  <PropertyGroup><CLToolPath>old</CLToolPath></PropertyGroup>\n" +
             tail,
         head + "  <PropertyGroup><CLToolExe>" + hook + "</CLToolExe><Keep>1</Keep><CLToolPath>" + binPath +
             "</CLToolPath></PropertyGroup>\n  <PropertyGroup><CLToolPath>" + binPath +
             "</CLToolPath><CLToolExe>" + hook + "</CLToolExe></PropertyGroup>\n" + tail},
        {"enable updates every tool element of a group", true,
         head +
             "  "
             "<PropertyGroup><CLToolExe>a</CLToolExe><CLToolPath/><CLToolExe>b</CLToolExe></"
             "PropertyGroup>\n" +
             tail,
         head + "  <PropertyGroup><CLToolExe>" + hook + "</CLToolExe><CLToolPath>" + binPath +
             "</CLToolPath><CLToolExe>" + hook + "</CLToolExe></PropertyGroup>\n" + tail},
        {"enable keeps a value that is only blanks", true,
         head + "  <PropertyGroup><Args> </Args></PropertyGroup>\n" + tail,
         head + "  <PropertyGroup><Args> </Args></PropertyGroup>\n" + group + tail},
        {"enable adds nothing without a Project element", true, "<Other><PropertyGroup/></Other>\n",
         "<Other><PropertyGroup/></Other>\n"},
        {"disable removes only the tool elements, from every group", false,
         head + other + group +
             "  <PropertyGroup Condition=\"x\"><CLToolPath>p</CLToolPath><Keep>1</Keep></PropertyGroup>\n" +
             tail,
         head + other + "  <PropertyGroup Condition=\"x\"><Keep>1</Keep></PropertyGroup>\n" + tail},
        {"disable keeps a file without tool elements", false, head + other + tail, head + other + tail},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempTree tree;
        GameSolution game(tree);
        // Replaces Engine's fixture user file before the run, so each case starts from its own
        // content.
        game.write(GameSolution::engineUser, c.before);
        // write returns the native path. The file lies in the solution directory but is not
        // listed, so the enabler ignores it.
        const std::string expected = game.write("expected.xml", c.after);
        LogCapture log;

        // Every case expects success, including the one whose root is not Project.
        EXPECT_TRUE(run(game.path("Game.sln"), c.enable));
        EXPECT_EQ(xmlContent(game.path(GameSolution::engineUser)), xmlContent(expected));
    }
}

// Baker and Launcher have no user file in the fixture and must still have none after disabling.
// Engine's existing file is kept, not deleted.
TEST(SolutionEnablerTest, DisablingCreatesNoUserFile)
{
    TempTree tree;
    GameSolution game(tree);
    LogCapture log;

    EXPECT_TRUE(run(game.path("Game.slnx"), false));
    EXPECT_FALSE(game.exists(GameSolution::bakerUser));
    EXPECT_FALSE(game.exists(GameSolution::launcherUser));
    EXPECT_TRUE(game.exists(GameSolution::engineUser));
}

// The first listed project does not exist; the run still returns true and goes on to CoreMath. The
// message shows the resolved native path with forward slashes, not the listed one.
TEST(SolutionEnablerTest, AMissingProjectIsReportedAndTheNextOneProcessed)
{
    TempTree tree;
    GameSolution game(tree);
    game.write("Partial.sln",
               "Project(\"{8BC9CEB8-8B4A-11D0-8D11-00A0C91BC942}\") = \"Gone\", "
               "\"Gone\\Gone.vcxproj\", \"{11111111-2222-3333-4444-555555555555}\"\n"
               "EndProject\n"
               "Project(\"{8BC9CEB8-8B4A-11D0-8D11-00A0C91BC942}\") = \"CoreMath\", "
               "\"Libs\\Core\\Math\\CoreMath.vcxproj\", \"{8D9E0F1A-2B3C-4D4E-9F5A-6B7C8D9E0F1A}\"\n"
               "EndProject\n");
    LogCapture log;

    EXPECT_TRUE(run(game.path("Partial.sln"), true));
    EXPECT_TRUE(log.contains("Project file '" + game.path("Gone/Gone.vcxproj") + "' does not exist."));
    EXPECT_TRUE(game.exists(GameSolution::mathUser));
}

// Each unusable path makes run return false with its own message. The extension check is case
// sensitive, since Upper.SLN holds a valid .sln yet is refused. Notes.txt is refused for its name
// although it has a project line.
TEST(SolutionEnablerTest, RefusesSolutionsItCannotUse)
{
    TempTree tree;
    GameSolution game(tree);
    game.write("Upper.SLN", game.read("Game.sln"));
    game.write("Notes.txt", "Project(\"{}\") = \"Engine\", \"Engine\\Engine.vcxproj\", \"{}\"\n");
    // A directory named like a solution, to reach the "is not a file" branch.
    Poco::File(game.path("Folder.sln")).createDirectories();
    // Opens as a regular file, but every read fails.
    for (const char* name : {"Unreadable.sln", "Unreadable.slnx"})
        Poco::File("/proc/self/mem").linkTo(game.path(name), Poco::File::LINK_SYMBOLIC);
    struct Case
    {
        const char* file;
        const char* message;
    };
    for (const Case& c : {Case{"Missing.sln", "Solution file '%s' does not exist."},
                          Case{"Folder.sln", "Solution file '%s' is not a file."},
                          Case{"Upper.SLN", "File '%s' does not appear to be a solution (.sln/.slnx) file."},
                          Case{"Notes.txt", "File '%s' does not appear to be a solution (.sln/.slnx) file."},
                          Case{"Unreadable.sln", "Solution file '%s' could not be read."},
                          Case{"Unreadable.slnx", "Solution file '%s' could not be read."}})
    {
        SCOPED_TRACE(c.file);
        LogCapture log;
        const std::string path = game.path(c.file);
        EXPECT_FALSE(run(path, true));
        std::string message = c.message;
        // Puts the path where "%s" stands in the expected message.
        message.replace(message.find("%s"), 2, path);
        EXPECT_TRUE(log.contains(message));
    }
    // None of the refused runs touched any project.
    EXPECT_FALSE(game.exists(GameSolution::mathUser));
}

// The unclosed PropertyGroup makes the user file fail to parse as XML. The asserts show CoreMath
// is processed before Asset Baker under the .slnx but after it under the .sln.
TEST(SolutionEnablerTest, AUserFileThatDoesNotParse)
{
    TempTree tree;
    GameSolution game(tree);
    const std::string broken = "<Project><PropertyGroup></Project>\n";
    game.write(GameSolution::mathUser, broken);
    LogCapture log;

    // Under a ".slnx" the reader reports it; the projects after it are not processed.
    EXPECT_FALSE(run(game.path("Game.slnx"), true));
    EXPECT_TRUE(log.contains("Failed to parse solution file '" + game.path("Game.slnx") + "' with error"));
    // Asset Baker comes after CoreMath in the .slnx, so it was never reached.
    EXPECT_FALSE(game.exists(GameSolution::bakerUser));
    // Under a ".sln" the exception leaves process(); the projects before it are done.
    EXPECT_THROW(run(game.path("Game.sln"), true), Poco::Exception);
    EXPECT_TRUE(game.exists(GameSolution::bakerUser));
    // Neither run rewrites the file that failed to parse.
    EXPECT_EQ(game.read(GameSolution::mathUser), broken);
}

TEST(SolutionEnablerTest, AUserFileThatCannotBeWrittenIsReportedAndLeftAlone)
{
    TempTree tree;
    GameSolution game(tree);
    // A directory in the user file's place cannot be replaced by a file, whoever runs the tool.
    Poco::File(game.path(GameSolution::bakerUser)).createDirectories();
    LogCapture log;

    // The write failure makes the whole run return false, though the run goes on with the next
    // project.
    EXPECT_FALSE(run(game.path("Game.sln"), true));
    EXPECT_TRUE(
        log.contains("Failed to write Project User file '" + game.path(GameSolution::bakerUser) + "'"));
    EXPECT_TRUE(Poco::File(game.path(GameSolution::bakerUser)).isDirectory());
    EXPECT_TRUE(game.exists(GameSolution::mathUser)) << "the projects after it are still processed";

    std::vector<std::string> left;
    Poco::File(game.path("Tools/Asset Baker")).list(left);
    // The directory holds only what it held before the run plus the directory standing in for the
    // user file, so no leftover beside the user file remains.
    EXPECT_EQ(left.size(), 2u) << "no temporary file is left behind";
}

TEST(SolutionEnablerTest, ARewrittenUserFileKeepsItsMode)
{
    TempTree tree;
    GameSolution game(tree);
    // A mode that differs from a usual default, so keeping it shows the enabler copied the old
    // file's permission bits.
    ASSERT_EQ(::chmod(game.path(GameSolution::engineUser).c_str(), 0640), 0);
    LogCapture log;

    ASSERT_TRUE(run(game.path("Game.sln"), true));
    struct stat st;
    ASSERT_EQ(::stat(game.path(GameSolution::engineUser).c_str(), &st), 0);
    // Masking with 07777 drops the file-type bits of st_mode and keeps permission, setuid, setgid
    // and sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// resolveProjectPath is static and works on path text alone; /work/Game does not have to exist.
// Backslashes and slashes both separate parts, and ".." climbs above the solution's directory. A
// drive-letter path and one starting with a backslash are still joined below the solution
// directory, "C:" becoming an ordinary directory name.
TEST(SolutionEnablerTest, ListedPathsAreRelativeToTheSolution)
{
    const Poco::Path solution("/work/Game/Game.sln");
    struct Case
    {
        const char* listed;
        const char* expected;
    };
    for (const Case& c :
         {Case{"Engine\\Engine.vcxproj", "/work/Game/Engine/Engine.vcxproj"},
          Case{"Libs/Core\\Math/CoreMath.vcxproj", "/work/Game/Libs/Core/Math/CoreMath.vcxproj"},
          Case{"Tools\\Asset Baker\\Asset Baker.vcxproj", "/work/Game/Tools/Asset Baker/Asset Baker.vcxproj"},
          Case{"..\\Shared\\Shared.vcxproj", "/work/Shared/Shared.vcxproj"},
          Case{"C:\\Src\\Other.vcxproj", "/work/Game/C:/Src/Other.vcxproj"},
          Case{"\\Rooted\\Other.vcxproj", "/work/Game/Rooted/Other.vcxproj"},
          Case{"Top.vcxproj", "/work/Game/Top.vcxproj"}})
    {
        EXPECT_EQ(SolutionEnabler::resolveProjectPath(solution, c.listed).toString(), c.expected) << c.listed;
    }
}
