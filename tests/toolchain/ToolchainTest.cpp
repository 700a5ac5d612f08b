// The toolchain stand-in on its own: the locator, the set-up scripts, the cl.exe
// wrapper around clang-cl with real compilations, and the stand-in as the build
// model's environment manager finds and runs it.
#include "platform/ClangClLocator.h"
#include "platform/Process.h"
#include "support/DirectCompile.h"
#include "support/InstalledTree.h"
#include "support/LogCapture.h"
#include "support/OptDirectory.h"
#include "support/TempTree.h"
#include "support/ToolchainTree.h"
#include "utils/Build/BuildEnvironmentManager.h"
#include "utils/Build/BuildEnvironmentTexts.h"
#include "utils/Build/BuildJobItemMSVSCPP.h"
#include "utils/Build/BuildJobItemMSVSCPPpreProc.h"
#include "utils/Build/BuilderUtils.h"

#include <Poco/File.h>
#include <Poco/StringTokenizer.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

using namespace Quarn;
using namespace Quarn::TestSupport;
using namespace Quarn::Utils::Build;
using Platform::ProcessEnvironment;
using Platform::ProcessOptions;
using Platform::ProcessResult;
using Platform::runProcess;

namespace
{
// C++ source that needs a standard header and a class with virtual functions; answer returns 42
// plus the text's length. Several tests below compile it.
const char* const cppSource =
    "#include <cstring>\n"
    "struct Answer { virtual ~Answer() = default; virtual int value() const { return 42; } };\n"
    "int answer(const char* text) { return Answer().value() + (int)std::strlen(text); }\n";

// Reads NAME=value lines into a map, dropping a trailing CR from each; lines without '=' or
// starting with it are skipped, a repeated name keeps its last value, and "Path=a=b\r" gives Path
// -> "a=b".
std::map<std::string, std::string> parseVariables(const std::string& output)
{
    std::map<std::string, std::string> variables;
    Poco::StringTokenizer lines(output, "\n", Poco::StringTokenizer::TOK_IGNORE_EMPTY);
    for (std::string line : lines)
    {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::string::size_type equals = line.find('=');
        if (equals != std::string::npos && equals > 0)
            variables[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return variables;
}

bool everyLineEndsWithCrLf(const std::string& output)
{
    // Each LF must follow a CR, and a non-empty output must end with LF, so "a\r\nb" fails on its
    // last line while "" passes.
    for (std::string::size_type at = output.find('\n'); at != std::string::npos;
         at = output.find('\n', at + 1))
        if (at == 0 || output[at - 1] != '\r')
            return false;
    return output.empty() || output.back() == '\n';
}

// The ELF class byte: 2 for a 64-bit object, 1 for a 32-bit one.
int elfClass(const std::string& path)
{
    std::string bytes = TempTree::read(path);
    // Files shorter than five bytes or without the ELF magic give 0, which no ELF class uses.
    if (bytes.size() < 5 || bytes.compare(0, 4,
                                          "\x7f"
                                          "ELF") != 0)
        return 0;
    // bytes[4] is a char; the classes 1 and 2 read the same whether char is signed or not.
    return bytes[4];
}

class Toolchain : public ::testing::Test
{
protected:
    // Each test gets a fresh TempTree with the default layout laid out before its body; a failing
    // script ends the test before the body runs.
    void SetUp() override { layOutToolchain(tree, layout); }

    std::string vcvarsall() const
    {
        return toolchainInstallationPath(tree, layout) + "/VC/Auxiliary/Build/vcvarsall.bat";
    }
    ProcessResult getVcvarsall(const std::vector<std::string>& arguments) const
    {
        std::vector<std::string> all{vcvarsall()};
        all.insert(all.end(), arguments.begin(), arguments.end());
        // get-vcvarsall.bat gets vcvarsall.bat's path first, then the case's arguments, for
        // example {vcvarsall, "x64"}.
        return runProcess(toolchainBinDirectory(tree, layout) + "/get-vcvarsall.bat", all);
    }

    TempTree tree;
    ToolchainLayout layout;
};
} // namespace

TEST_F(Toolchain, LocatorPrintsTheInstallationWithItsPathWhereTheTreeLies)
{
    ProcessResult result =
        runProcess(tree.path("opt/microsoft Visual Studio/Installer/vswhere.exe"),
                   {"-nologo", "-nocolor", "-legacy", "-prerelease", "-utf8", "-format", "text"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_TRUE(everyLineEndsWithCrLf(result.output)) << result.output;
    // rfind(x, 0) == 0 tests that the output starts with x; the same idiom recurs throughout the
    // tests below.
    EXPECT_EQ(result.output.rfind("instanceId: ", 0), 0u) << result.output;
    EXPECT_NE(result.output.find("installationPath: " + toolchainInstallationPath(tree) + "\r\n"),
              std::string::npos);
    // The default layout's empty channel yields VisualStudio.17.Release for year 2022.
    EXPECT_NE(result.output.find("installedChannelId: VisualStudio.17.Release\r\n"), std::string::npos);
}

TEST_F(Toolchain, GetVcvarsallPrintsTheToolsetEnvironment)
{
    struct Case
    {
        std::vector<std::string> arguments;
        std::string architecture;
    };
    // The cases cover a full toolset version, the two-part prefix 14.38 that selects 14.38.33130,
    // and amd64 alone, which maps to x64 with the installed SDK and toolset.
    const std::vector<Case> cases = {
        {{"x64", "10.0.22621.0", "-vcvars_ver=14.38.33130"}, "x64"},
        {{"x86", "10.0.22621.0", "-vcvars_ver=14.38"}, "x86"},
        {{"amd64"}, "x64"},
    };
    // Expected values follow the default layout, so VCToolsInstallDir must end in
    // MSVC/14.38.33130/ including the slash.
    std::string tools = toolchainInstallationPath(tree) + "/VC/Tools/MSVC/14.38.33130/";
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.arguments.front());
        ProcessResult result = getVcvarsall(c.arguments);
        ASSERT_EQ(result.exitCode, 0) << result.output;
        EXPECT_TRUE(everyLineEndsWithCrLf(result.output));
        auto variables = parseVariables(result.output);
        std::string bin = tools + "bin/Hostx64/" + c.architecture;
        EXPECT_EQ(variables["VCToolsInstallDir"], tools);
        EXPECT_EQ(variables["VCToolsVersion"], "14.38.33130");
        EXPECT_EQ(variables["VSCMD_ARG_HOST_ARCH"], "x64");
        EXPECT_EQ(variables["VSCMD_ARG_TGT_ARCH"], c.architecture);
        EXPECT_EQ(variables["WindowsSDKVersion"], "10.0.22621.0\\");
        EXPECT_EQ(variables["VisualStudioVersion"], "17.0");
        // Path is expected with ';' separators and PATH with ':', both beginning with the target's
        // bin folder.
        EXPECT_EQ(variables["Path"].rfind(bin + ";", 0), 0u) << variables["Path"];
        EXPECT_EQ(variables["PATH"].rfind(bin + ":", 0), 0u) << variables["PATH"];
        EXPECT_NE(variables["INCLUDE"].find("Windows Kits/10/Include/10.0.22621.0/um"), std::string::npos);
        // LIB must hold the toolset's lib folder for the target, for example .../lib/x86 in the
        // x86 case.
        EXPECT_NE(variables["LIB"].find(tools + "lib/" + c.architecture), std::string::npos);
    }
}

TEST_F(Toolchain, GetVcvarsallReportsFailuresWithTheMarker)
{
    const std::vector<std::vector<std::string>> cases = {
        {"x64", "10.0.10240.0"},                            // SDK not installed
        {"x64", "10.0.22621.0", "-vcvars_ver=14.29.30133"}, // toolset not installed
        {"arm64"},                                          // unknown architecture
        {"10.0.22621.0"},                                   // no architecture
    };
    for (const auto& arguments : cases)
    {
        // The trace shows each case's last argument, since several cases share their first.
        SCOPED_TRACE(arguments.back());
        ProcessResult result = getVcvarsall(arguments);
        EXPECT_NE(result.exitCode, 0);
        EXPECT_EQ(result.output.rfind("[ERROR:vcvarsall.bat]", 0), 0u) << result.output;
    }
    // A vcvarsall.bat path that does not exist must fail with the same marker.
    ProcessResult missing = runProcess(toolchainBinDirectory(tree) + "/get-vcvarsall.bat",
                                       {tree.path("nowhere/vcvarsall.bat"), "x64"});
    EXPECT_NE(missing.exitCode, 0);
    EXPECT_EQ(missing.output.rfind("[ERROR:vcvarsall.bat]", 0), 0u);
}

class ClExe : public Toolchain
{
protected:
    // Runs the layout's cl.exe for the architecture with directory as working folder, so relative
    // sources and outputs resolve there.
    ProcessResult compile(const std::vector<std::string>& arguments, const std::string& directory,
                          const std::string& architecture = "x64")
    {
        ProcessOptions options;
        options.workingDirectory = directory;
        return runProcess(toolchainClExe(tree, layout, architecture), arguments, options);
    }
};

TEST_F(ClExe, CompilesRealSourcesNamedByAbsoluteAndRelativePaths)
{
    // A directory with blanks, and absolute Linux paths that look like options.
    std::string source = tree.write("src dir/answer.cpp", cppSource);
    std::string directory = tree.path("src dir");
    struct Case
    {
        const char* what;
        std::vector<std::string> arguments;
        std::string object;
    };
    // A /Fo ending in '/' names a folder, so the object takes the source's base name; /Foupper.obj
    // names the object file itself.
    const std::vector<Case> cases = {
        {"relative", {"/nologo", "/c", "answer.cpp"}, directory + "/answer.obj"},
        {"absolute with /Fo",
         {"/nologo", "/c", source, "/Fo" + tree.path("out dir/")},
         tree.path("out dir/answer.obj")},
        {"upper-case extension", {"/nologo", "/c", "ANSWER2.CPP", "/Foupper.obj"}, directory + "/upper.obj"},
    };
    tree.write("src dir/ANSWER2.CPP", cppSource);
    // Created before the loop because the absolute case writes its object there.
    Poco::File(tree.path("out dir")).createDirectories();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ProcessResult result = compile(c.arguments, directory);
        EXPECT_EQ(result.exitCode, 0) << result.output;
        // The third argument of every case is the source; its last path part is the name cl.exe
        // prints first, answer.cpp for the absolute case.
        std::string name = c.arguments[2].substr(c.arguments[2].rfind('/') + 1);
        EXPECT_EQ(result.output.rfind(name + "\r\n", 0), 0u) << result.output;
        EXPECT_EQ(elfClass(c.object), 2) << c.object;
    }
}

TEST_F(ClExe, PreprocessedFileCompilesToAnObject)
{
    std::string directory = tree.path("work");
    std::string source = tree.write("work/answer.cpp", cppSource);
    ProcessResult preprocess =
        compile({"/nologo", "/P", "/Fi" + directory + "/answer.cpp.i", source}, directory);
    ASSERT_EQ(preprocess.exitCode, 0) << preprocess.output;
    EXPECT_TRUE(Poco::File(directory + "/answer.cpp.i").exists());

    ProcessResult build =
        compile({"/nologo", "/c", "answer.cpp.i", "/Fo" + directory + "/answer.obj"}, directory);
    EXPECT_EQ(build.exitCode, 0) << build.output;
    // The .i file is taken as a source, and its name is echoed like any other.
    EXPECT_EQ(build.output.rfind("answer.cpp.i\r\n", 0), 0u);
    EXPECT_EQ(elfClass(directory + "/answer.obj"), 2);
}

TEST_F(ClExe, X86CompilesForThe32BitTarget)
{
    std::string directory = tree.path("work");
    tree.write("work/plain.c", "int twice(int x) { return 2 * x; }\n");
    ProcessResult result = compile({"/nologo", "/c", "plain.c"}, directory, "x86");
    EXPECT_EQ(result.exitCode, 0) << result.output;
    // The x86 toolset yields a 32-bit object, ELF class 1.
    EXPECT_EQ(elfClass(directory + "/plain.obj"), 1);
}

TEST_F(ClExe, CompilerErrorsComeWithCrLfAndTheCompilersExitCode)
{
    std::string directory = tree.path("work");
    tree.write("work/bad.cpp", "int f() { return undeclared; }\n");
    ProcessResult result = compile({"/nologo", "/c", "bad.cpp"}, directory);
    EXPECT_NE(result.exitCode, 0);
    EXPECT_EQ(result.output.rfind("bad.cpp\r\n", 0), 0u);
    EXPECT_NE(result.output.find("undeclared"), std::string::npos);
    EXPECT_TRUE(everyLineEndsWithCrLf(result.output)) << result.output;
    // A failed compile must leave no object behind.
    EXPECT_FALSE(Poco::File(directory + "/bad.obj").exists());
}

TEST_F(ClExe, StdOptionSetsTheLanguageStandardAsTheRealDriverDoes)
{
    // clang-cl alone ignores /std: for the Linux target and compiles C++14.
    std::string directory = tree.path("work");
    // The static_assert, std::optional and if constexpr all need C++17 or later.
    tree.write("work/modern.cpp", "#include <optional>\nstatic_assert(__cplusplus >= 201703L, \"C++17\");\n"
                                  "int f() { std::optional<int> o{1}; if constexpr (true) return *o; }\n");
    struct Case
    {
        std::vector<std::string> arguments;
        bool compiles;
    };
    const std::vector<Case> cases = {
        {{"/nologo", "/c", "modern.cpp"}, false},
        {{"/nologo", "/c", "/std:c++17", "modern.cpp"}, true},
        {{"/nologo", "/c", "-std:c++17", "modern.cpp"}, true},
        {{"/nologo", "/c", "/std:c++latest", "modern.cpp"}, true},
        {{"/nologo", "/c", "/std:c++14", "modern.cpp"}, false},
    };
    for (const Case& c : cases)
    {
        // The second-to-last argument is the /std option, or /c in the first case.
        SCOPED_TRACE(c.arguments[c.arguments.size() - 2]);
        // The object is removed first so that an earlier case's object cannot pass a compile that
        // failed.
        Poco::File object(directory + "/modern.obj");
        if (object.exists())
            object.remove();
        ProcessResult result = compile(c.arguments, directory);
        EXPECT_EQ(result.exitCode == 0, c.compiles) << result.output;
        // The object's presence must match the exit code's verdict.
        EXPECT_EQ(object.exists(), c.compiles);
    }
    // The pre-processed file compiles with the same option, as another agent runs it.
    ASSERT_EQ(compile({"/nologo", "/P", "/std:c++17", "/Fimodern.cpp.i", "modern.cpp"}, directory).exitCode,
              0);
    // The .i made with /std:c++17 must compile again with that option from the same folder.
    ProcessResult build =
        compile({"/nologo", "/c", "/std:c++17", "modern.cpp.i", "/Fomodern.obj"}, directory);
    EXPECT_EQ(build.exitCode, 0) << build.output;
}

namespace
{
// A compiler first on the PATH that reports what it was given: each argument
// as "arg:<argument>" and the probe variable as "env:<value>" on lines of their
// own (LF only), then ends with exit code 3.
class ReportingCompiler
{
public:
    explicit ReportingCompiler(const TempTree& tree) : directory(tree.path("reporting"))
    {
        // The script is named clang-cl and run puts its folder first on PATH, so the cl.exe
        // wrapper runs it in place of the real compiler.
        Poco::File(tree.write("reporting/clang-cl", "#!/bin/sh\n"
                                                    "for a in \"$@\"; do printf 'arg:%s\\n' \"$a\"; done\n"
                                                    "printf 'env:%s\\n' \"$QUARN_STANDIN_PROBE\"\n"
                                                    "exit 3\n"))
            .setExecutable(true);
    }
    // The stand-in run with the arguments as its exact argument list.
    ProgramRun run(const std::string& clExe, const std::vector<std::string>& arguments,
                   const std::string& workingDirectory) const
    {
        // The inherited PATH follows the reporting folder; an unset PATH leaves a trailing ':'.
        const char* path = std::getenv("PATH");
        return runProgram(
            clExe, arguments, workingDirectory,
            {{"PATH", directory + ":" + (path ? path : "")}, {"QUARN_STANDIN_PROBE", "probe value"}});
    }
    // The arguments the compiler got after the target option.
    static std::vector<std::string> argumentsOf(const std::string& output)
    {
        std::vector<std::string> arguments;
        Poco::StringTokenizer lines(output, "\n");
        for (std::string line : lines)
            if (line.rfind("arg:", 0) == 0 && line.rfind("arg:--target=", 0) != 0)
                arguments.push_back(line.substr(4, line.size() - 5)); // without "arg:" and the CR
        return arguments;
    }

private:
    std::string directory;
};
} // namespace

TEST_F(ClExe, HandsEachArgumentToTheCompilerAsOneAndMapsOnlyWhatTheLinuxTargetIgnores)
{
    ReportingCompiler compiler(tree);
    const std::string directory = tree.path("work");
    Poco::File(directory).createDirectories();
    const std::string absolute = tree.path("src dir/a b.cpp");
    // Response files as MSBuild writes them (UTF-16 little-endian after its
    // byte-order mark) and as a user may (UTF-8), read as cl.exe reads them.
    const std::string lines = "/c /O2 /D\"NAME=a b\"\r\n/Fo\"out dir/\" a.cpp\r\n";
    // Each ASCII byte followed by a zero byte is its UTF-16 little-endian form.
    std::string wide = "\xFF\xFE";
    for (char c : lines)
        wide += std::string{c, '\0'};
    tree.write("work/wide.rsp", wide);
    tree.write("work/narrow.rsp", "\xEF\xBB\xBF" + lines);
    // Both files give the same arguments: /O2 moves behind /clang:, the quoted values lose their
    // quotes, and a.cpp gains /Tp.
    const std::vector<std::string> fromFile{"/c", "/clang:-O2", "/DNAME=a b", "/Foout dir/", "/Tpa.cpp"};
    struct Case
    {
        std::vector<std::string> given;
        std::vector<std::string> expected;
    };
    // Each case pairs given arguments with those the compiler must get: sources gain /Tp or /Tc by
    // extension, backslashes in quoted values become '/', options the Linux target ignores are
    // rewritten behind /clang: (/O1 to -Os, /Ob0 to -fno-inline, /Z7 to -g, /std:c++latest to
    // -std=c++2b), combined letters split ("/Ogity" gives -fbuiltin, -O2 and -fomit-frame-pointer,
    // its g nothing), options such as /permissive- and /GL are dropped, and the rest pass
    // unchanged.
    const std::vector<Case> cases = {
        {{"@wide.rsp"}, fromFile},
        {{"@narrow.rsp", "/W3"},
         [&fromFile]
         {
             auto all = fromFile;
             all.push_back("/W3");
             return all;
         }()},
        // Sources by language; values with blanks and quotes stay one argument (a
        // path's backslashes made the separator).
        {{"a.cpp", "B.C", "c.cxx.i", absolute, "/Fo\"x64\\Release Static\\\"", "/D\"NAME=a b\"",
          "/I\"dir x\""},
         {"/Tpa.cpp", "/TcB.C", "/Tpc.cxx.i", "/Tp" + absolute, "/Fo\"x64/Release Static/\"",
          "/D\"NAME=a b\"", "/I\"dir x\""}},
        {{"/a.cpp", "-x.cpp", "@f.cpp", "/Fi/tmp/x.cpp.i"},
         {"/a.cpp", "-x.cpp", "@f.cpp", "/Fi/tmp/x.cpp.i"}},
        {{"/std:c++17", "-std:c++latest", "/std:c11"},
         {"/clang:-std=c++17", "/clang:-std=c++2b", "/clang:-std=c11"}},
        // Optimisation levels; the last one wins in the compiler as in cl.exe.
        {{"/O1", "/O2", "-Ox", "/Od", "/Os", "/Ot"},
         {"/clang:-Os", "/clang:-O2", "/clang:-O2", "/clang:-O0", "/clang:-Os", "/clang:-O2"}},
        {{"/Ob0", "/Ob1", "/Ob2", "/Ob3", "/Oi", "/Oi-", "/Oy", "/Oy-"},
         {"/clang:-fno-inline", "/clang:-finline-hint-functions", "/clang:-finline-functions",
          "/clang:-finline-functions", "/clang:-fbuiltin", "/clang:-fno-builtin",
          "/clang:-fomit-frame-pointer", "/clang:-fno-omit-frame-pointer"}},
        {{"/Ogity", "/Oxb2", "/Og"},
         {"/clang:-fbuiltin", "/clang:-O2", "/clang:-fomit-frame-pointer", "/clang:-O2",
          "/clang:-finline-functions"}},
        // Letters cl.exe does not have pass unchanged, for the compiler to judge.
        {{"/Oq", "/O", "/Ob", "/o", "out"}, {"/Oq", "/O", "/Ob", "/o", "out"}},
        {{"/Z7", "/Zi", "-ZI"}, {"/clang:-g", "/clang:-g", "/clang:-g"}},
        {{"/permissive-", "/Gm-", "/GL", "/external:W3", "/c"}, {"/c"}},
        // A default project's options that clang-cl honours or ignores silently.
        {{"/GS", "/Gy", "/Zc:inline", "/sdl", "/fp:precise", "/EHsc", "/MD", "/RTC1", "/JMC",
          "/diagnostics:column", "/FC", "/W3", "/WX-", "/Gd", "/Zc:wchar_t", "/Zc:forScope",
          "/errorReport:prompt", "/nologo"},
         {"/GS", "/Gy", "/Zc:inline", "/sdl", "/fp:precise", "/EHsc", "/MD", "/RTC1", "/JMC",
          "/diagnostics:column", "/FC", "/W3", "/WX-", "/Gd", "/Zc:wchar_t", "/Zc:forScope",
          "/errorReport:prompt", "/nologo"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.given.front());
        // Every case must show the script's exit code 3, the x64 target option, the probe variable
        // passed through, and CR LF line ends made from the script's LF-only output.
        const ProgramRun run = compiler.run(toolchainClExe(tree, layout), c.given, directory);
        EXPECT_EQ(run.exitCode, 3) << run.output;
        // Vector equality: the order, the count and every argument's bytes must match.
        EXPECT_EQ(ReportingCompiler::argumentsOf(run.output), c.expected) << run.output;
        EXPECT_NE(run.output.find("arg:--target=x86_64-pc-linux-gnu\r\n"), std::string::npos) << run.output;
        EXPECT_NE(run.output.find("env:probe value\r\n"), std::string::npos) << run.output;
        EXPECT_TRUE(everyLineEndsWithCrLf(run.output)) << run.output;
    }
    // The sources' names come first, before anything the compiler says.
    const ProgramRun named =
        compiler.run(toolchainClExe(tree, layout, "x86"), {"/c", "a.cpp", absolute}, directory);
    // For x86 the sources' base names are printed before the compiler runs, and the target becomes
    // i686-pc-linux-gnu.
    EXPECT_EQ(named.output.rfind("a.cpp\r\na b.cpp\r\narg:--target=i686-pc-linux-gnu\r\n", 0), 0u)
        << named.output;
}

TEST_F(ClExe, OptimisationAndDebugOptionsChangeTheObjectAsInCl)
{
    const std::string directory = tree.path("work");
    tree.write("work/sum.cpp", "int sum() { int s = 0; for (int i = 0; i < 100; ++i) s += i; return s; }\n");
    struct Case
    {
        std::string option;
        bool folded;    // the loop computed at compile time
        bool debugInfo; // DWARF in the object
    };
    const std::vector<Case> cases = {
        {"/Od", false, false}, {"/O2", true, false}, {"/O1", true, false},
        {"/Z7", false, true},  {"/Zi", false, true}, {"/ZI", false, true},
    };
    std::map<std::string, std::string> code;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.option);
        // Each option gets its own object, for example /O2 writes sumO2.obj.
        const std::string object = directory + "/sum" + c.option.substr(1) + ".obj";
        ProcessResult result = compile({"/nologo", "/c", c.option, "sum.cpp", "/Fo" + object}, directory);
        ASSERT_EQ(result.exitCode, 0) << result.output;
        EXPECT_EQ(result.output, "sum.cpp\r\n") << "no option is reported unused";
        code[c.option] = objectCode(object);
        // The loop sums 0 to 99, which is 4950; $4950 as an immediate in the code shows the sum
        // was folded at compile time.
        EXPECT_EQ(code[c.option].find("$4950,") != std::string::npos, c.folded) << code[c.option];
        // llvm-objdump -h lists section headers; a .debug_info section marks debug information in
        // the object.
        const ProgramRun sections = runProgram("/usr/bin/llvm-objdump", {"-h", object}, directory, {});
        EXPECT_EQ(sections.output.find(".debug_info") != std::string::npos, c.debugInfo) << sections.output;
    }
    EXPECT_NE(code["/O2"], code["/Od"]);
}

namespace
{
// The installed stand-in as the programs see it: a manager over the tree.
class InstalledToolchain : public Toolchain
{
protected:
    void SetUp() override
    {
        // The tree is laid out first, then the manager is built over the bin folder and the x64
        // variables every test here uses are loaded; a null environment or failed load ends the
        // test before its body.
        Toolchain::SetUp();
        manager = std::make_unique<BuildEnvironmentManager>(toolchainBinDirectory(tree, layout));
        environment = manager->getBuildEnvironment("", "17.0", "x64", "14.38.33130", "10.0.22621.0");
        ASSERT_NE(environment, nullptr);
        ASSERT_TRUE(environment->getVCVars("x64", "14.38.33130", "10.0.22621.0", variables));
    }

    // Runs the environment's cl.exe as the agent does: the variables are the
    // child's whole environment.
    ProcessResult runCompiler(const std::vector<std::string>& arguments, const std::string& directory)
    {
        ProcessOptions options;
        options.workingDirectory = directory;
        // Replacing the whole environment means PATH and every other variable come only from
        // getVCVars.
        options.environment = variables;
        options.priority = Platform::PriorityClass::BelowNormal;
        // at() throws when the variables lack the cl.exe path, failing the test instead of running
        // an empty command.
        return runProcess(variables.at(Texts::CL_EXE_FILENAME_PATH), arguments, options);
    }

    std::unique_ptr<BuildEnvironmentManager> manager;
    BuildEnvironmentPtr environment;
    VCVarsMap variables;
};
} // namespace

TEST_F(InstalledToolchain, DetectionFindsTheStandInAndLoadsItsVariables)
{
    // The capture collects the log lines that detection writes while again is built.
    LogCapture capture;
    BuildEnvironmentManager again(toolchainBinDirectory(tree, layout));
    BuildEnvironmentMap environments = again.getBuildEnvironments();
    // One laid-out installation gives one environment, keyed by its version 17.0.
    ASSERT_EQ(environments.size(), 1u);
    BuildEnvironmentPtr found = environments["17.0"];
    EXPECT_EQ(found->getName(), "VisualStudio.17.Release");
    EXPECT_EQ(found->getVswhereProperty("installationPath"), toolchainInstallationPath(tree, layout));
    EXPECT_TRUE(capture.contains("Build Env 'VisualStudio.17.Release' has dimensions : archs 'x64, x86', "
                                 "VCToolsVersions '14.38.33130', WindowsSDKversions '10.0.22621.0'"));

    EXPECT_EQ(variables.at("VCToolsVersion"), "14.38.33130");
    EXPECT_EQ(variables.at("VisualStudioVersion"), "17.0");
    EXPECT_EQ(variables.at(Texts::CL_EXE_FILENAME_PATH), toolchainClExe(tree, layout, "x64"));
    EXPECT_EQ(findClExe(variables), toolchainClExe(tree, layout, "x64"));

    VCVarsMap x86;
    // A second getVCVars for x86 from the same manager must point at the x86 cl.exe.
    manager->getBuildEnvironment("", "17.0", "x86", "14.38.33130", "10.0.22621.0")
        ->getVCVars("x86", "14.38.33130", "10.0.22621.0", x86);
    EXPECT_EQ(x86.at(Texts::CL_EXE_FILENAME_PATH), toolchainClExe(tree, layout, "x86"));
}

TEST_F(InstalledToolchain, LoadedCompilerBuildsDirectlyAndFromThePreProcessedFile)
{
    std::string directory = tree.path("work");
    std::string source = tree.write("work/answer.cpp", cppSource);
    ProcessResult direct =
        runCompiler({"/nologo", "/c", source, "/Fo" + directory + "/direct.obj"}, directory);
    EXPECT_EQ(direct.exitCode, 0) << direct.output;
    EXPECT_EQ(elfClass(directory + "/direct.obj"), 2);

    ProcessResult preprocess =
        runCompiler({"/nologo", "/P", "/Fi" + directory + "/answer.cpp.i", source}, directory);
    EXPECT_EQ(preprocess.exitCode, 0) << preprocess.output;
    // The relative /Foviai.obj lands in directory, the working folder.
    ProcessResult compile =
        runCompiler({"/nologo", "/c", directory + "/answer.cpp.i", "/Foviai.obj"}, directory);
    EXPECT_EQ(compile.exitCode, 0) << compile.output;
    EXPECT_EQ(elfClass(directory + "/viai.obj"), 2);
}

TEST_F(InstalledToolchain, JobItemCommandLinesRunThroughTheLauncher)
{
    Quarn::TestSupport::OptDirectory opt;
    std::vector<std::string> projects{tree.path("my project")};
    // OptDirectory's path is empty when it has no folder, and a second project under it is tried
    // only otherwise.
    if (!opt.path.empty())
        projects.push_back(opt.path + "/proj");
    // The options as a project's response file gives them.
    const std::vector<std::string> options{
        "/c", "/nologo", "/EHsc", "/DQUARN_TEST=1", "/Fo\"x64\\Debug\\\\\"", "/Fd\"x64\\Debug\\vc143.pdb\"",
        "/Zi"};
    for (const std::string& project : projects)
    {
        SCOPED_TRACE(project);
        Poco::File(project + "/src").createDirectories();
        std::ofstream(project + "/src/answer.cpp") << cppSource;
        std::string jobDirectory = tree.path("var/opt/Quarn/work-temp/job 1") + "/";
        Poco::File(jobDirectory).createDirectories();

        // The pre-processing item's command runs in the project folder, where its relative source
        // path resolves.
        BuildJobItemMSVSCPPpreProc preProc("src/answer.cpp", options, project, jobDirectory, "", "17.0",
                                           "x64", "14.38.33130", "10.0.22621.0");
        ProcessResult preprocessed = runCompiler(preProc.getFullClExeArgs(), project);
        ASSERT_EQ(preprocessed.exitCode, 0) << preprocessed.output;
        ASSERT_TRUE(Poco::File(preProc.getOutputFileNamePath()).exists()) << preProc.getOutputFileNamePath();

        // The compile item is given preProc's output file and runs in jobDirectory, so that name
        // must resolve from there.
        BuildJobItemMSVSCPP compile(BuildJobItemMSVSCPP::COMPILE_PRE_PROCESSED, preProc.getOutputFile(),
                                    options, project, jobDirectory, "", "17.0", "x64", "14.38.33130",
                                    "10.0.22621.0");
        ProcessResult compiled = runCompiler(compile.getFullClExeArgs(), jobDirectory);
        EXPECT_EQ(compiled.exitCode, 0) << compiled.output;
        // Output starting with answer.cpp.i shows that the pre-processed file, not the source, was
        // compiled.
        EXPECT_EQ(compiled.output.rfind("answer.cpp.i\r\n", 0), 0u) << compiled.output;
        // The object path comes from the item, so it is checked wherever the item put the object.
        EXPECT_EQ(elfClass(compile.getOutputFileNamePath()), 2) << compile.getOutputFileNamePath();
    }
}
