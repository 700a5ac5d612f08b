/*
 * Each test gets a fresh temporary tree laid out as a toolchain, a project holding a.cpp and an
 * obj directory, a Builder read from an in-memory configuration with its work path in the tree,
 * and one x64 build environment whose Path is the fake compiler's directory. Tests call job() to
 * create and register a compile job, compileItem() to reach that job's first item, and countOf()
 * to count text in the captured output.
 */
#pragma once

// A hook Builder over a private tree, with a fake cl.exe as the compiler of its
// one build environment, and standard output captured.

#include "hooks/quarn-cl/Builder.h"
#include "support/FakeCompiler.h"
#include "support/LogCapture.h"
#include "support/TempTree.h"
#include "support/ToolchainTree.h"

#include <Poco/AutoPtr.h>
#include <Poco/Util/MapConfiguration.h>

#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <sstream>

namespace Quarn::TestSupport
{
class HookTestFixture : public ::testing::Test
{
protected:
    HookTestFixture()
        : config(new Poco::Util::MapConfiguration), fake(tree.path("vc/bin"), "cl.exe"),
          project(tree.path("project"))
    // The toolchain stand-in is laid out so that the Builder finds its scripts;
    // the jobs compile with the fake compiler of `environment`.
    {
        layOutToolchain(tree);
        tree.write("project/a.cpp", "int a() { return 1; }\n");
        tree.write("project/obj/.keep", "");
        config->setString("cluster_secret_key", "TESTSECRET");
        config->setString("application.baseName", "quarn-cl_x64");
        builder = std::make_unique<Hook::Builder>(*config, toolchainBinDirectory(tree));
        builder->setWorkPath(tree.path("work"));
        environment = std::make_shared<Utils::Build::BuildEnvironment>("VisualStudio.17.Release", "17.0",
                                                                       std::map<std::string, std::string>{});
        environment->addVCVars("x64", "14.38.33130", "10.0.22621.0", {{"Path", tree.path("vc/bin")}});
        // The old buffer is kept so that the destructor can hand it back; otherwise std::cout
        // would go on writing into `output` after the fixture is destroyed.
        previousOutput = std::cout.rdbuf(output.rdbuf());
    }
    ~HookTestFixture() override { std::cout.rdbuf(previousOutput); }

    Utils::Build::BuildJobPtr job(const std::string& source = "a.cpp",
                                  const std::vector<std::string>& options = {"/c", "/Foobj/"})
    {
        Utils::Build::BuildJobPtr created = builder->createBuildJob(
            Utils::Build::BuildJob::COMPILE_SOURCE, source, options, project,
            {"VisualStudio.17.Release", "17.0", "x64", "14.38.33130", "10.0.22621.0"}, "");
        builder->addBuildJob(created);
        return created;
    }

    static Utils::Build::BuildJobItemPtr compileItem(const Utils::Build::BuildJobPtr& job)
    {
        // Precondition: the job has at least one item, since front() on an empty list is
        // undefined.
        return job->getBuildJobItems().front();
    }

    static size_t countOf(const std::string& text, const std::string& part)
    {
        size_t count = 0;
        // Each search resumes after the whole match, so overlapping matches are not counted: "aa"
        // is found once in "aaa".
        for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
            ++count;
        return count;
    }

    LogCapture log;
    // Declared before fake and project because members are initialised in declaration order, and
    // both take paths from tree in the initialiser list; log comes first, so it is destroyed last.
    TempTree tree;
    Poco::AutoPtr<Poco::Util::MapConfiguration> config;
    FakeCompiler fake;
    std::string project;
    std::unique_ptr<Hook::Builder> builder;
    Utils::Build::BuildEnvironmentPtr environment;
    std::ostringstream output;
    std::streambuf* previousOutput = nullptr;
};
} // namespace Quarn::TestSupport
