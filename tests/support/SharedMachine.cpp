#include "support/SharedMachine.h"

#include "support/InstalledTree.h"
#include "support/TextAndWaits.h"

#include <Poco/File.h>

#include <sys/stat.h>

namespace Quarn::TestSupport
{
ProgramRun SharedMachineFixture::runAs(const std::string& account, const std::string& command)
{
    std::vector<std::string> arguments = accountArguments(account, "/bin/sh");
    arguments.insert(arguments.end(), {"-c", command});
    return runProgram("/usr/bin/setpriv", arguments, "/", {}, 120);
}

std::vector<std::string> SharedMachineFixture::everythingBelow(const std::string& directory)
{
    std::vector<std::string> paths{directory};
    std::vector<std::string> names;
    Poco::File(directory).list(names);
    for (const std::string& name : names)
    {
        const std::string path = directory + "/" + name;
        Poco::File file(path);
        if (file.isDirectory() && !file.isLink())
        {
            const std::vector<std::string> below = everythingBelow(path);
            paths.insert(paths.end(), below.begin(), below.end());
        }
        else
        {
            paths.push_back(path);
        }
    }
    return paths;
}

void SharedMachineFixture::SetUp()
{
    using Kind = TestAccounts::Kind;
    accounts =
        std::make_unique<TestAccounts>(std::vector<TestAccounts::Account>{{kServiceAccount, Kind::Service},
                                                                          {kDeveloper, Kind::Member},
                                                                          {kOtherDeveloper, Kind::Member},
                                                                          {kOutsider, Kind::Outsider}});
    if (!accounts->failure().empty())
        GTEST_SKIP() << "cannot make the test's accounts: " << accounts->failure();
    // Installed once the accounts exist, so that the install step gives them the data trees.
    cluster = std::make_unique<TwoAgentCluster>();
    for (const InstalledTree* tree : {&cluster->initiatingTree, &cluster->remoteTree})
    {
        ::chmod(tree->root().c_str(), 0755);
        placeConfiguration(*tree);
    }
    cluster->serviceAccount = kServiceAccount;
    cluster->hookAccount = kDeveloper;
}

void SharedMachineFixture::placeConfiguration(const InstalledTree& tree)
{
    for (const char* name : {"quarn-common.xml", "quarn-agent.xml"})
    {
        const std::string beside = tree.program(name);
        const std::string text = TempTree::read(beside);
        Poco::File(beside).remove();
        writeTextFile(tree.path("var/opt/Quarn/config/") + name, text);
    }
    ::chmod(tree.path("var/opt/Quarn/config/quarn-common.xml").c_str(), 0640);
}

std::string SharedMachineFixture::makeProject(const std::string& name)
{
    const std::string project = projects.path(name);
    writeTextFile(project + "/include/shape.h", "struct Shape { int sides; };\nint area(const Shape&);\n");
    writeTextFile(project + "/src/shapes.cpp", "#include \"shape.h\"\nint area(const Shape& s) { return "
                                               "s.sides * 2; }\n");
    writeTextFile(project + "/src/main.cpp", "#include \"shape.h\"\n#include <cstdio>\nint main() { "
                                             "std::printf(\"%d\\n\", area(Shape{3})); }\n");
    Poco::File(project + "/obj").createDirectories();
    ::chmod(projects.root().c_str(), 0755);
    runProgram("/bin/chown", {"-R", kDeveloper, project}, "/", {});
    return project;
}

ProgramRun SharedMachineFixture::build(const std::string& project)
{
    return cluster->buildThroughHook(
        project, {"/c", "/nologo", "/EHsc", "/Iinclude", "/Foobj/", "src/shapes.cpp", "src/main.cpp"});
}
} // namespace Quarn::TestSupport
