#include "support/DirectCompile.h"

#include <Poco/File.h>
#include <Poco/FileStream.h>
#include <Poco/Path.h>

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
    const std::string work = tree.path("direct-compile/" + Poco::Path(object).getBaseName());
    Poco::File(work).createDirectories();
    const std::string preProcessed = work + "/" + Poco::Path(source).getFileName() + ".i";
    std::vector<std::string> arguments = options;
    arguments.insert(arguments.end(), {"/P", "/Fi" + preProcessed, source});
    ProgramRun run = compileDirectly(tree, directory, arguments);
    if (run.exitCode != 0)
        return run;
    {
        Poco::FileOutputStream stream(preProcessed, std::ios::binary | std::ios::app);
        stream << appended;
    }
    arguments = options;
    arguments.insert(arguments.end(), {"/Fo" + object, preProcessed});
    return compileDirectly(tree, work, arguments);
}

std::string objectCode(const std::string& objectPath)
{
    const ProgramRun dump = runProgram("/usr/bin/llvm-objdump", {"-d", "-r", "-t", objectPath}, "/", {}, 120);
    if (dump.exitCode != 0)
        return std::string();
    std::istringstream lines(dump.output);
    std::string code;
    for (std::string line; std::getline(lines, line);)
        if (line.find(objectPath) == std::string::npos && line.find(" df *ABS*") == std::string::npos)
            code += line + "\n";
    return code;
}
} // namespace Quarn::TestSupport
