/*
 * Runs the installed cl.exe without the agents to make reference objects for accelerated builds.
 * compileDirectly is the single runner, and compileAsTheAgentsDo chains two of its runs: a
 * pre-process, then a compile of the renamed .i. objectCode turns an object into llvm-objdump text
 * without the lines that name the file, so objects made in different folders compare equal. The
 * heavy-source helpers share the layout that makeProject creates: builds fill obj/,
 * compileDirectlyTimed fills direct/, and expectObjectsOfTheDirectCompile compares the two.
 */
#include "support/DirectCompile.h"

#include <Poco/File.h>
#include <Poco/FileStream.h>
#include <Poco/Path.h>
#include <Poco/Stopwatch.h>

#include <gtest/gtest.h>

#include <sstream>

namespace Quarn::TestSupport
{
ProgramRun compileDirectly(const InstalledTree& tree, const std::string& directory,
                           const std::vector<std::string>& arguments)
{
    return runProgram(tree.clExeDirectory() + "/cl.exe", arguments, directory, {}, 600);
}

ProgramRun compileAsTheAgentsDo(const InstalledTree& tree, const std::string& directory,
                                const std::string& source, const std::vector<std::string>& options,
                                const std::string& object, const std::string& appended)
{
    // One work folder per object base name, so compiles of different objects keep separate .i
    // files. For example, two-steps-a.obj uses <tree>/direct-compile/two-steps-a.
    const std::string work = tree.path("direct-compile/" + Poco::Path(object).getBaseName());
    Poco::File(work).createDirectories();
    const std::string preProcessed = work + "/" + Poco::Path(source).getFileName() + ".i";
    std::vector<std::string> arguments = options;
    arguments.insert(arguments.end(), {"/P", "/Fi" + preProcessed, source});
    ProgramRun run = compileDirectly(tree, directory, arguments);
    // A failed pre-process is returned as it is, before anything is appended or renamed.
    if (run.exitCode != 0)
        return run;
    {
        // Append mode puts `appended` after the compiler's output, and the block closes the stream
        // before the rename.
        Poco::FileOutputStream stream(preProcessed, std::ios::binary | std::ios::app);
        stream << appended;
    }
    // Compiled under the source's own name, as the agents show it to the compiler.
    const std::string named = work + "/named/" + Poco::Path(source).getFileName();
    Poco::File(work + "/named").createDirectories();
    // The .i is moved, not copied, so a.cpp.i becomes named/a.cpp and the compiler sees the
    // source's own name.
    Poco::File(preProcessed).renameTo(named);
    arguments = options;
    arguments.insert(arguments.end(), {"/Fo" + object, named});
    // The second step uses the options without /P and runs from the work folder.
    return compileDirectly(tree, work, arguments);
}

std::string objectCode(const std::string& objectPath)
{
    const ProgramRun dump = runProgram("/usr/bin/llvm-objdump", {"-d", "-r", "-t", objectPath}, "/", {}, 120);
    if (dump.exitCode != 0)
        return std::string();
    std::istringstream lines(dump.output);
    std::string code;
    // Lines that hold the object's path and the ' df *ABS*' file symbols are dropped, so the text
    // that remains does not depend on where the object was compiled.
    for (std::string line; std::getline(lines, line);)
        if (line.find(objectPath) == std::string::npos && line.find(" df *ABS*") == std::string::npos)
            code += line + "\n";
    return code;
}

std::vector<std::string> writeHeavySources(const std::string& directory, const std::string& stem,
                                           size_t count, const std::vector<std::string>& headers)
{
    std::string includes;
    for (const std::string& header : headers)
        includes += "#include <" + header + ">\n";
    std::vector<std::string> sources;
    for (size_t index = 0; index < count; ++index)
    {
        // For example, stem f with index 2 writes f2.cpp, which defines int f2(int v) and adds 2,
        // so each source compiles to different code. The names returned are bare, relative to the
        // directory.
        const std::string name = stem + std::to_string(index) + ".cpp";
        writeTextFile(
            directory + "/" + name,
            includes + "int " + stem + std::to_string(index) +
                "(int v) { std::vector<int> values{v, 3, 1}; std::sort(values.begin(), "
                "values.end()); std::map<std::string, int> m{{\"k\", values[0]}}; return m[\"k\"] + " +
                std::to_string(index) + "; }\n");
        sources.push_back(name);
    }
    return sources;
}

std::string makeProject(const InstalledTree& tree)
{
    const std::string project = tree.path("project");
    Poco::File(project + "/obj").createDirectories();
    Poco::File(project + "/direct").createDirectories();
    return project;
}

std::vector<std::string> compileArguments(const std::vector<std::string>& options, const std::string& folder,
                                          const std::vector<std::string>& sources)
{
    std::vector<std::string> arguments = options;
    // The trailing slash makes /Fo a folder, so each object is named after its source: a.cpp gives
    // <folder>/a.obj, relative to the compile's working directory.
    arguments.push_back("/Fo" + folder + "/");
    arguments.insert(arguments.end(), sources.begin(), sources.end());
    return arguments;
}

std::vector<std::string> heavyBuildOptions()
{
    return {"/c", "/nologo", "/EHsc", "/O2"};
}

std::vector<std::string> heavyHeaders()
{
    return {"algorithm", "map", "string", "vector"};
}

double compileDirectlyTimed(const InstalledTree& tree, const std::string& project,
                            const std::vector<std::string>& options, const std::vector<std::string>& sources)
{
    const std::vector<std::string> arguments = compileArguments(options, "direct", sources);
    Poco::Stopwatch watch;
    watch.start();
    const ProgramRun direct = compileDirectly(tree, project, arguments);
    EXPECT_EQ(direct.exitCode, 0) << direct.output << direct.errors;
    // Stopwatch::elapsed counts microseconds. The time includes starting the process.
    return static_cast<double>(watch.elapsed()) / 1000000.0;
}

void expectObjectsOfTheDirectCompile(const InstalledTree& tree, const std::string& project,
                                     const std::vector<std::string>& options,
                                     const std::vector<std::string>& sources)
{
    for (const std::string& source : sources)
    {
        const std::string name = Poco::Path(source).getBaseName() + ".obj";
        const std::string code = objectCode(project + "/obj/" + name);
        EXPECT_FALSE(code.empty()) << source;
        // An exact match with the one-step object settles this source. An empty dump is still
        // compared.
        if (code == objectCode(project + "/direct/" + name))
            continue;
        // Not the one-step object: the agents' two steps are compiled only then.
        const std::string twoSteps = project + "/direct/two-steps-" + name;
        const ProgramRun compile = compileAsTheAgentsDo(tree, project, source, options, twoSteps);
        // A failed two-step compile ends the whole function and leaves the later sources
        // unchecked.
        ASSERT_EQ(compile.exitCode, 0) << compile.output << compile.errors;
        EXPECT_TRUE(code == objectCode(twoSteps)) << source;
    }
}
} // namespace Quarn::TestSupport
