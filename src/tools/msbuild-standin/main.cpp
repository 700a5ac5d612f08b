// quarn-msbuild-standin --hook <program> --project <directory> --rsp <file>
//                       [--env NAME=VALUE]... -- <options and sources>
// Arguments after "--" that name a source (by extension, like the hook) go to
// the source lines of the response file, all others to its option line.
#include "MsBuildStandin.h"

#include "hooks/quarn-cl/ClExeArgs.h"

#include <Poco/Exception.h>

#include <iostream>

int main(int argc, char** argv)
{
    Quarn::Tools::MsBuildInvocation invocation;
    int index = 1;
    for (; index < argc; ++index)
    {
        const std::string argument = argv[index];
        if (argument == "--")
        {
            ++index;
            break;
        }
        if (index + 1 >= argc)
        {
            std::cerr << "quarn-msbuild-standin: " << argument << " needs a value\n";
            return 2;
        }
        const std::string value = argv[++index];
        if (argument == "--hook")
            invocation.hook = value;
        else if (argument == "--project")
            invocation.projectDirectory = value;
        else if (argument == "--rsp")
            invocation.responseFile = value;
        else if (argument == "--env" && value.find('=') != std::string::npos)
            invocation.environment[value.substr(0, value.find('='))] = value.substr(value.find('=') + 1);
        else
        {
            std::cerr << "quarn-msbuild-standin: unknown argument " << argument << "\n";
            return 2;
        }
    }
    if (invocation.hook.empty() || invocation.projectDirectory.empty() || invocation.responseFile.empty())
    {
        std::cerr << "usage: quarn-msbuild-standin --hook <program> --project <directory> --rsp <file> "
                     "[--env NAME=VALUE]... -- <options and sources>\n";
        return 2;
    }
    std::vector<std::string> arguments(argv + index, argv + argc);
    Quarn::Hook::ClExeArgs::splitSourcesAndOptions(arguments, invocation.sources, invocation.options);
    try
    {
        const Quarn::Tools::MsBuildResult result = Quarn::Tools::runMsBuild(invocation, std::cout);
        std::cout << (result.failed ? "Build FAILED." : "Build succeeded.") << std::endl;
        return result.failed ? 1 : 0;
    }
    catch (const Poco::Exception& e)
    {
        std::cerr << "quarn-msbuild-standin: " << e.displayText() << "\n";
        return 1;
    }
}
