// The fake compiler that tests use for faults: injected failures, the runs it
// records, its sleep and its hold on the process that started it.
#include "support/FakeCompiler.h"
#include "platform/Process.h"
#include "support/TempTree.h"

#include <Poco/File.h>

#include <gtest/gtest.h>

using namespace Quarn;
using namespace Quarn::TestSupport;
using Platform::ProcessEnvironment;
using Platform::ProcessOptions;
using Platform::ProcessResult;
using Platform::runProcess;

TEST(FakeCompiler, InjectsFaultsAndRecordsItsRuns)
{
    TempTree tree;
    FakeCompiler fake(tree.path("bin"));
    std::string directory = tree.path("work");
    tree.write("work/a.cpp", "int a;\n");
    ProcessOptions options;
    options.workingDirectory = directory;
    options.environment = ProcessEnvironment{{"ONLY", "this"}, {"PATH", "/usr/bin:/bin"}};

    fake.print("a.cpp(1): fatal error C1083: Cannot open source file: 'a.cpp': Permission denied")
        .exitWith(2)
        .omitOutputs()
        .onlyForFirstRuns(1);
    ProcessResult failing = runProcess(fake.path(), {"/c", "a.cpp", "/Foa.obj"}, options);
    EXPECT_EQ(failing.exitCode, 2);
    EXPECT_EQ(
        failing.output,
        "a.cpp\r\na.cpp(1): fatal error C1083: Cannot open source file: 'a.cpp': Permission denied\r\n");
    EXPECT_FALSE(Poco::File(directory + "/a.obj").exists());

    ProcessResult second = runProcess(fake.path(), {"/c", "a.cpp", "/Foa.obj"}, options);
    EXPECT_EQ(second.exitCode, 0);
    EXPECT_EQ(second.output, "a.cpp\r\n");
    // An x86-64 relocatable object's header, then the fake's line.
    const std::string object = TempTree::read(directory + "/a.obj");
    EXPECT_EQ(object.substr(0, 4), "\x7f"
                                   "ELF");
    EXPECT_EQ(object.find("FAKEOBJ a.cpp "), 20u);

    fake.reset();
    ProcessResult preprocess =
        runProcess(fake.path(), {"/P", "/Fi" + directory + "/a.cpp.i", "a.cpp"}, options);
    EXPECT_EQ(preprocess.exitCode, 0);
    EXPECT_NE(TempTree::read(directory + "/a.cpp.i").find("int a;"), std::string::npos);

    auto calls = fake.calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].arguments, (std::vector<std::string>{"/c", "a.cpp", "/Foa.obj"}));
    EXPECT_EQ(calls[0].workingDirectory, directory);
    EXPECT_EQ(calls[0].environment.at("ONLY"), "this");
    EXPECT_EQ(calls[0].environment.count("QUARN_PLATFORM_ROOT"), 0u);
}

TEST(FakeCompiler, SleepsWhenToldSoItCanBeKilled)
{
    TempTree tree;
    FakeCompiler fake(tree.path("bin"));
    fake.sleepFor(30);
    auto child = Platform::ChildProcess::launch(fake.path(), {"/c", "x.cpp"});
    EXPECT_FALSE(child->tryWait().has_value());
    child->kill();
    EXPECT_EQ(child->wait(), 128 + 9);
    child->readToEnd();
}

TEST(FakeCompiler, HoldsUntilTheProcessThatStartedItEnds)
{
    TempTree tree;
    FakeCompiler fake(tree.path("bin"));
    tree.write("work/x.cpp", "int x;\n");
    // The parent starts the compiler in the background and ends once the
    // compiler has counted its run (it knows its parent by then). The output
    // pipe closes only when the held compiler ends too.
    const std::string parent =
        tree.write("parent.sh", "\"$1\" /c x.cpp &\n"
                                "until [ -s \"$1.control.runs\" ]; do sleep 0.01; done\n");
    fake.holdUntilParentEnds();
    ProcessOptions options;
    options.workingDirectory = tree.path("work");
    ProcessResult result = runProcess("/bin/bash", {parent, fake.path()}, options);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output, "x.cpp\r\n");
    EXPECT_FALSE(Poco::File(tree.path("work/x.obj")).exists());
}
