#include "support/MixedProject.h"

#include "support/InstalledTree.h"

#include <Poco/File.h>

#include <cstdlib>

namespace Quarn::TestSupport
{
OptDirectory::OptDirectory()
{
    char pattern[] = "/opt/quarn-e2e-XXXXXX";
    if (::mkdtemp(pattern) != nullptr)
        path = pattern;
}

OptDirectory::~OptDirectory()
{
    if (!path.empty())
        Poco::File(path).remove(true);
}

MixedProject writeMixedProject(const std::string& project, const OptDirectory& optDirectory)
{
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
} // namespace Quarn::TestSupport
