#include "support/DirectCompile.h"

#include <sstream>

namespace Quarn::TestSupport
{
ProgramRun compileDirectly(const InstalledTree& tree, const std::string& directory,
                           const std::vector<std::string>& arguments)
{
    return runProgram(tree.clExeDirectory() + "/cl.exe", arguments, directory, {}, 300);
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
