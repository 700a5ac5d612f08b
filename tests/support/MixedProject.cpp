/*
 * Writes the test project's sources, builds the compiler command line for them, predicts the
 * object files and links those with clang++. writeMixedProject returns the sources and their file
 * names in matching order, arguments() and objects() are derived from those two lists, and
 * linkMixedProject needs the objects() files to exist already.
 */
#include "support/MixedProject.h"

#include <Poco/File.h>
#include <Poco/Path.h>

#include <cstdlib>

namespace Quarn::TestSupport
{
MixedProject writeMixedProject(const std::string& project, const OptDirectory& optDirectory)
{
    // The four functions return 1, 10, 100 and 1000, so a printed sum of 1111 shows every source
    // was compiled and linked.
    writeTextFile(project + "/src/main.cpp",
                  "#include <cstdio>\n"
                  "int helper();\nint fromCxx();\nint fromOpt();\nextern \"C\" int fromC(void);\n"
                  "int main() { std::printf(\"sum=%d\\n\", helper() + fromCxx() + fromOpt() + fromC()); }\n");
    writeTextFile(project + "/src/util/helper.cpp", "int helper() { return 1; }\n");
    writeTextFile(project + "/src/with blank/blank.c", "int fromC(void) { return 10; }\n");
    writeTextFile(project + "/src/other/ext.cxx", "int fromCxx() { return 100; }\n");
    const std::string optSource = optDirectory.path + "/opt_source.cpp";
    writeTextFile(optSource, "int fromOpt() { return 1000; }\n");
    return {{"src/main.cpp", "src/util/helper.cpp", "src/with blank/blank.c", "src/other/ext.cxx", optSource},
            {"main.cpp", "helper.cpp", "blank.c", "ext.cxx", "opt_source.cpp"}};
}

std::vector<std::string> MixedProject::arguments() const
{
    std::vector<std::string> all{"/c", "/nologo", "/EHsc", "/W3", "/Foobj/"};
    all.insert(all.end(), sources.begin(), sources.end());
    return all;
}

std::vector<std::string> MixedProject::objects() const
{
    std::vector<std::string> all;
    for (const std::string& name : names)
        all.push_back("obj/" + Poco::Path(name).getBaseName() + ".obj");
    return all;
}

ProgramRun linkMixedProject(const std::string& project, const MixedProject& sources)
{
    std::vector<std::string> arguments{"-o", "program"};
    const std::vector<std::string> objects = sources.objects();
    arguments.insert(arguments.end(), objects.begin(), objects.end());
    // Runs in the project folder, so "program" and the relative object paths resolve there.
    return runProgram("/usr/bin/clang++", arguments, project, {});
}
} // namespace Quarn::TestSupport
