/*
 * Builds the response file path and the command line of the program that plays MSBuild in the
 * hook's tests.
 */
#include "support/MsbuildStandIn.h"

namespace Quarn::TestSupport
{
std::string firstResponseFile(const std::string& project)
{
    return project + "/cl.command.1.rsp";
}

std::vector<std::string> msbuildStandInArguments(const std::string& hook, const std::string& project,
                                                 const std::vector<std::string>& compilerArguments,
                                                 const std::vector<std::string>& variables,
                                                 const std::string& responseFile)
{
    // An empty responseFile selects the project's first one, <project>/cl.command.1.rsp.
    std::vector<std::string> command{
        "--hook", hook,    "--project",
        project,  "--rsp", responseFile.empty() ? firstResponseFile(project) : responseFile};
    // Each variable becomes its own "--env NAME=value" pair, in the given order.
    for (const std::string& variable : variables)
        command.insert(command.end(), {"--env", variable});
    // The compiler arguments follow "--" as given.
    command.push_back("--");
    command.insert(command.end(), compilerArguments.begin(), compilerArguments.end());
    return command;
}
} // namespace Quarn::TestSupport
