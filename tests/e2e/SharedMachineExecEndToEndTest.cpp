// What a compile runs, writes and leaves on a shared build machine, through the
// installed programs with the services as `quarn` and the builds as a
// developer of the group:
// - the options of a developer's own build load and write nothing as the
//   agent's account (a plug-in it loads, a listing or dependency file it
//   writes), and the build still succeeds as the developer's own compile;
// - a compile for another agent leaves nothing once its job ends, and what it
//   writes is bounded (each file, and its folder altogether);
// - what a confined compile started does not outlive an agent killed with
//   SIGKILL beyond the agent's next start.
// The accounts and the cluster are SharedMachineFixture's.

#include "support/InstalledTree.h"
#include "support/SharedMachine.h"
#include "support/TextAndWaits.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>
#include <Poco/Path.h>

#include <gtest/gtest.h>

#include <csignal>
#include <dirent.h>
#include <fstream>
#include <future>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace Quarn;
using namespace Quarn::TestSupport;

namespace
{
// A shared object whose loading leaves a file named after the account that
// loaded it in the folder the build names.
const char* const kPluginSource = R"(#include <stdio.h>
#include <unistd.h>
__attribute__((constructor)) static void loaded(void)
{
    char path[4096];
    snprintf(path, sizeof(path), "%s/loaded-by-%u-%d", MARKERS, (unsigned)getuid(), (int)getpid());
    FILE* file = fopen(path, "w");
    if (file)
        fclose(file);
}
)";

class SharedMachineExecEndToEndTest : public SharedMachineFixture
{
protected:
    // A folder every account may write in (sticky, as /tmp): where a probe
    // shows who wrote what.
    std::string markersFolder()
    {
        const std::string folder = projects.path("markers");
        Poco::File(folder).createDirectories();
        ::chmod(folder.c_str(), 01777);
        return folder;
    }

    // The files below the folder that the service account owns.
    static std::vector<std::string> ownedByService(const std::string& folder)
    {
        std::vector<std::string> owned;
        const long service = TestAccounts::uidOf(kServiceAccount);
        for (const std::string& path : everythingBelow(folder))
        {
            struct stat info;
            if (path != folder && ::lstat(path.c_str(), &info) == 0 &&
                static_cast<long>(info.st_uid) == service)
                owned.push_back(path);
        }
        return owned;
    }

    // The remote agent's bounds of what a confined compile writes.
    void boundRemoteWrites(int fileMegabytes, int folderMegabytes)
    {
        const std::string path = cluster->remoteTree.path("var/opt/Quarn/config/quarn-agent.xml");
        std::string text = TempTree::read(path);
        text.replace(text.rfind("</config>"), 9,
                     "<builder><compile_file_megabytes>" + std::to_string(fileMegabytes) +
                         "</compile_file_megabytes><remote_compile_folder_megabytes>" +
                         std::to_string(folderMegabytes) +
                         "</remote_compile_folder_megabytes></builder></config>");
        writeTextFile(path, text);
    }

    // The remote agent's compile of a job runs the bash lines (with $out the
    // object's path and $real the real compiler) before the real compile.
    void wrapRemoteCompiles(const std::string& lines)
    {
        wrapAgentCompiles(
            cluster->remoteTree,
            "real=\"$(dirname \"$0\")/cl-real.exe\"\n"
            "for a in \"$@\"; do case \"$a\" in /Fo*|-Fo*) out=\"${a:3}\"; out=\"${out//\\\"/}\";; "
            "esac; done\n" +
                lines + "\nexec \"$real\" \"$@\"\n");
    }

    // The paths the remote agent's work folder holds besides itself, read
    // while the agent removes some of them.
    std::vector<std::string> remoteWorkFiles() const
    {
        std::vector<std::string> paths;
        listBelow(cluster->remoteTree.path("var/opt/Quarn/work-temp"), paths);
        return paths;
    }

    static void listBelow(const std::string& folder, std::vector<std::string>& paths)
    {
        DIR* entries = ::opendir(folder.c_str());
        if (entries == nullptr)
            return;
        while (const dirent* entry = ::readdir(entries))
        {
            const std::string name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            paths.push_back(folder + "/" + name);
            struct stat info;
            if (::lstat(paths.back().c_str(), &info) == 0 && S_ISDIR(info.st_mode))
                listBelow(paths.back(), paths);
        }
        ::closedir(entries);
    }

    // Builds one source of the project with the options.
    ProgramRun buildOne(const std::string& project, const std::vector<std::string>& options,
                        const std::string& source = "src/shapes.cpp")
    {
        std::vector<std::string> arguments{"/c", "/nologo", "/EHsc", "/Iinclude", "/Foobj/"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        arguments.push_back(source);
        return cluster->buildThroughHook(project, arguments);
    }
};

std::string joined(const std::vector<std::string>& paths)
{
    std::string text;
    for (const std::string& path : paths)
        text += path + "\n";
    return text;
}
} // namespace

// A developer's options that load a shared object or write a file where they
// say: nothing of it happens as the agent's account; the build succeeds, the
// developer's own compile doing what the options ask.
TEST_F(SharedMachineExecEndToEndTest, ADevelopersOptionsLoadAndWriteNothingAsTheAgentsAccount)
{
    const std::string markers = markersFolder();
    const std::string pluginFolder = projects.path("plugin");
    Poco::File(pluginFolder).createDirectories();
    writeTextFile(pluginFolder + "/probe.c", kPluginSource);
    const std::string plugin = pluginFolder + "/probe.so";
    const ProgramRun madePlugin = runProgram(
        "/usr/bin/cc",
        {"-shared", "-fPIC", "-DMARKERS=\"" + markers + "\"", "-o", plugin, pluginFolder + "/probe.c"},
        pluginFolder, {});
    ASSERT_EQ(madePlugin.exitCode, 0) << madePlugin.output << madePlugin.errors;
    ::chmod(pluginFolder.c_str(), 0755);
    ::chmod(plugin.c_str(), 0755);
    cluster->startCluster(true);
    ASSERT_FALSE(HasFatalFailure());

    // A relative path names a place beside the project for the developer's
    // own compile, and one in the data tree for the agent's (which runs in its
    // work folder): the agent's cache folder.
    const std::string besideProjects = projects.path("cache");
    Poco::File(besideProjects).createDirectories();
    ::chmod(besideProjects.c_str(), 01777);
    const std::string agentCache = cluster->initiatingTree.path("var/opt/Quarn/cache");
    struct Case
    {
        const char* name;
        std::vector<std::string> options;
        // What the developer's own compile leaves, or empty.
        std::string written;
        // What the agent's account would have written, or empty.
        std::string notWritten;
        bool builds;
    };
    const Case cases[] = {
        {"-Xclang -load", {"-Xclang", "-load", "-Xclang", plugin}, "", "", true},
        {"/clang:-fplugin=", {"/clang:-fplugin=" + plugin}, "", "", true},
        {"-fpass-plugin=", {"/clang:-fpass-plugin=" + plugin}, "", "", false},
        {"/Fa<path>", {"/FA", "/Fa" + markers + "/listing.asm"}, markers + "/listing.asm", "", true},
        {"/clang:-MF<path>",
         {"/clang:-MD", "/clang:-MF../cache/planted.d"},
         besideProjects + "/planted.d",
         agentCache + "/planted.d",
         true},
    };
    int index = 0;
    for (const Case& row : cases)
    {
        SCOPED_TRACE(row.name);
        const std::string project = makeProject("options-" + std::to_string(++index));
        const ProgramRun run = buildOne(project, row.options);
        EXPECT_EQ(ownedByService(markers), std::vector<std::string>{})
            << joined(everythingBelow(markers)) << cluster->clusterLogs();
        if (row.builds)
        {
            EXPECT_EQ(run.exitCode, 0) << run.output << run.errors << cluster->clusterLogs();
            EXPECT_GT(Poco::File(project + "/obj/shapes.obj").getSize(), 0u);
        }
        if (!row.written.empty())
        {
            EXPECT_TRUE(Poco::File(row.written).exists()) << run.output << cluster->clusterLogs();
        }
        if (!row.notWritten.empty())
        {
            EXPECT_FALSE(Poco::File(row.notWritten).exists()) << cluster->clusterLogs();
        }
    }
    // The plug-in ran, as the developer only.
    EXPECT_GT(everythingBelow(markers).size(), 1u);
}

// A compile for another agent that writes more than its object leaves nothing
// once its job ends, and one that writes past a bound is given back: the
// build still succeeds.
TEST_F(SharedMachineExecEndToEndTest, ACompileForAnotherAgentLeavesNothingAndWritesWithinItsBounds)
{
    boundRemoteWrites(16, 32);
    wrapRemoteCompiles(
        "case \"$out\" in\n"
        "  *extra*) yes | head -c 3000000 > \"$(dirname \"$out\")/beside-the-object\" ;;\n"
        "  *onebig*) yes | head -c 40000000 > \"$(dirname \"$out\")/big\" || exit $? ;;\n"
        "  *many*) for n in 1 2 3; do yes | head -c 12000000 > \"$(dirname \"$out\")/part$n\"; "
        "done; sleep 60 ;;\n"
        "esac");
    cluster->startCluster(true);
    ASSERT_FALSE(HasFatalFailure());
    struct Case
    {
        const char* name;
        const char* object;
        const char* remoteLogs; // a line of the remote agent that shows the bound, or empty
    };
    const Case cases[] = {
        {"a file beside the object", "extra", ""},
        {"a file past the file bound", "onebig", "its compile ended at a bound"},
        {"files past the folder's bound", "many", "its files grew past 32 MiB"},
    };
    for (const Case& row : cases)
    {
        SCOPED_TRACE(row.name);
        const std::string project = makeProject(std::string("leftovers-") + row.object);
        // The source's name (and so its object's) tells the compile what to do.
        const std::string source = "src/" + std::string(row.object) + ".cpp";
        writeTextFile(project + "/" + source, TempTree::read(project + "/src/shapes.cpp"));
        runProgram("/bin/chown", {kDeveloper, project + "/" + source}, "/", {});
        const ProgramRun run = buildOne(project, {}, source);
        ASSERT_EQ(run.exitCode, 0) << run.output << run.errors << cluster->clusterLogs();
        EXPECT_GT(Poco::File(project + "/obj/" + row.object + ".obj").getSize(), 0u);
        // The job ends on the remote agent once its result is taken.
        EXPECT_TRUE(waitFor([&] { return remoteWorkFiles().empty(); }, 60))
            << joined(remoteWorkFiles()) << cluster->clusterLogs();
        if (*row.remoteLogs != '\0')
        {
            EXPECT_NE(cluster->remote->log().find(row.remoteLogs), std::string::npos)
                << cluster->clusterLogs();
        }
    }
}

// An agent killed with SIGKILL while a confined compile of another agent's job
// runs: what that compile started outlives it, and the agent's next start ends it.
TEST_F(SharedMachineExecEndToEndTest, WhatAConfinedCompileStartedEndsWithTheAgentsNextStart)
{
    // Numbers of its own: the hostile-compile suite, which may run at the same
    // time, waits until no "sleep 987..." of its own is left.
    const std::string leftover = "sleep 9779";
    wrapRemoteCompiles("sleep 9779 &\nsleep 9778\n");
    cluster->startCluster(true);
    ASSERT_FALSE(HasFatalFailure());
    const std::string project = makeProject("killed-agent");
    auto build = std::async(std::launch::async, [&] { return buildOne(project, {}); });
    ASSERT_TRUE(waitFor([&] { return !processesRunning(leftover).empty(); })) << cluster->clusterLogs();
    // The agent records the compile's group once the compiler runs.
    const std::string record = cluster->remoteTree.path("var/opt/Quarn/work-temp/quarn-agent.compiles");
    ASSERT_TRUE(waitFor([&] { return Poco::File(record).exists(); })) << cluster->clusterLogs();
    cluster->remote->killHard();
    const ProgramRun run = build.get();
    EXPECT_EQ(run.exitCode, 0) << run.output << run.errors << cluster->clusterLogs();
    ASSERT_FALSE(processesRunning(leftover).empty()) << "the leftover is the fault this test mends";

    cluster->remote = TwoAgentCluster::startAgent(cluster->remoteTree, cluster->remotePort, kServiceAccount);
    EXPECT_TRUE(waitFor([&] { return processesRunning(leftover).empty(); }, 60)) << cluster->remote->log();
    EXPECT_TRUE(
        waitFor([&] { return cluster->remote->count("confined compiles of an earlier run left") == 1; }))
        << cluster->remote->log();
    for (int pid : processesRunning(leftover))
        ::kill(pid, SIGKILL);
    for (int pid : processesRunning("sleep 9778"))
        ::kill(pid, SIGKILL);
}
