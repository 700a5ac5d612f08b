/*
 * Tests for BuildJob: which items each build type creates and how they chain, how arguments are
 * rewritten for the compile item, preset uuids and agent scheduling, status queries along a chain,
 * and a JSON round trip through the item factory, including the rejection of malformed input. They
 * also cover how output paths follow a new folder or another agent's folder and session, deep
 * copies, the lifetime of the job connection, and reading agent identifiers while another thread
 * replaces them. The fixture makes jobs in a temporary tree with a fixed session uuid, and its
 * helpers fetch the compile item and pass a job through JSON text.
 */
#include "utils/Build/BuildJob.h"

#include "utils/Build/BuildJobItemMSVSCPP.h"
#include "utils/Build/BuildJobItemMSVSCPPpreProc.h"
#include "utils/Build/BuilderUtils.h"
#include "utils/MsgStreamSocket.h"

#include "support/ItemStates.h"
#include "support/LogCapture.h"
#include "support/TempTree.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/JSON/Parser.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Path.h>

#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <thread>

using namespace Quarn::Utils;
using namespace Quarn::Utils::Build;
using Quarn::TestSupport::TempTree;

namespace
{
const std::string SESSION = "0f8fad5b-d9cb-469f-a165-70867728950e";

class BuildJobTest : public ::testing::Test
{
protected:
    std::string work() const { return tree.path("work"); }
    // Items write below the work folder joined with the session uuid, ending in "/".
    std::string sessionDir() const { return work() + "/" + SESSION + "/"; }
    // The default arguments include both a bare "/MP" and "/MP8", plus "/Zi", so the tests can see
    // which of them the job rewrites.
    std::shared_ptr<BuildJob> make(int buildType, std::vector<std::string> args = {
                                                      "/c", "/MP", "/MP8", "/Fox64\\Debug\\", "/Zi"}) const
    {
        return std::make_shared<BuildJob>(SESSION, buildType, "src/a.cpp", args, "/proj", work(), "vs",
                                          "17.0", "x64", "14.38", "10.0", "/usr/bin/make");
    }
    static std::shared_ptr<BuildJobItemMSVSCPP> compileItemOf(const BuildJob& job)
    {
        // Assumes the first item has a next item; the cast gives null if that item is not a
        // compile item.
        return std::dynamic_pointer_cast<BuildJobItemMSVSCPP>(
            job.getBuildJobItems()[0]->getNextBuildJobItem());
    }
    static Poco::JSON::Object::Ptr toObject(const BuildJob& job)
    {
        // The object is turned into text and parsed again, so tests see what a reader receives
        // rather than the in-memory values.
        Poco::JSON::Object object;
        std::ostringstream text;
        job.toJSON(object);
        object.stringify(text);
        return Poco::JSON::Parser().parse(text.str()).extract<Poco::JSON::Object::Ptr>();
    }

    TempTree tree;
};
} // namespace

TEST_F(BuildJobTest, ItemsOfEachBuildType)
{
    struct Case
    {
        int buildType;
        const char* firstTypeId;
        const char* nextTypeId;
        std::string input;
    };
    // Type 1 only pre-processes, type 2 pre-processes and then compiles, type 3 compiles the ".i"
    // name, and type 4 compiles the source; types 0 and 5 make no items.
    const Case cases[] = {
        {1, "class Quarn::Utils::Build::BuildJobItemMSVSCPPpreProc", nullptr, "src/a.cpp"},
        {2, "class Quarn::Utils::Build::BuildJobItemMSVSCPPpreProc",
         "class Quarn::Utils::Build::BuildJobItemMSVSCPP", "src/a.cpp"},
        {3, "class Quarn::Utils::Build::BuildJobItemMSVSCPP", nullptr, "src/a.cpp.i"},
        {4, "class Quarn::Utils::Build::BuildJobItemMSVSCPP", nullptr, "src/a.cpp"},
        {0, nullptr, nullptr, ""},
        {5, nullptr, nullptr, ""},
    };
    for (const Case& c : cases)
    {
        auto job = make(c.buildType);
        // The job's uuid is generated, since none was given.
        EXPECT_TRUE(isUuidText(job->getUuid()));
        EXPECT_TRUE(job->getToolset() == (Toolset{"vs", "17.0", "x64", "14.38", "10.0"}));
        BuildJobItems& items = job->getBuildJobItems();
        if (!c.firstTypeId)
        {
            EXPECT_TRUE(items.empty()) << c.buildType;
            continue;
        }
        ASSERT_EQ(items.size(), 1u) << c.buildType;
        EXPECT_EQ(items[0]->getTypeId(), c.firstTypeId);
        // The job's work folder reaches each item joined with the session uuid.
        EXPECT_EQ(items[0]->getBuildOutputPath(), sessionDir());
        EXPECT_EQ(std::dynamic_pointer_cast<BuildJobItemMSVS>(items[0])->getInputFile(), c.input);
        BuildJobItemPtr next = items[0]->getNextBuildJobItem();
        EXPECT_EQ(next ? next->getTypeId() : std::string(), c.nextTypeId ? c.nextTypeId : "");
        // Every item the job made runs with the job's toolset.
        for (const BuildJobItemPtr& item : {items[0], next})
        {
            if (item)
            {
                EXPECT_TRUE(std::dynamic_pointer_cast<BuildJobItemMSVS>(item)->getToolset() ==
                            job->getToolset())
                    << c.buildType;
            }
        }
    }
}

TEST_F(BuildJobTest, PreProcessThenCompileChain)
{
    auto job = make(2);
    // The job drops the bare "/MP" but keeps "/MP8".
    EXPECT_EQ(job->getClExeArgs(), (std::vector<std::string>{"/c", "/MP8", "/Fox64\\Debug\\", "/Zi"}));
    auto preProc = std::dynamic_pointer_cast<BuildJobItemMSVSCPPpreProc>(job->getBuildJobItems()[0]);
    auto compile = std::dynamic_pointer_cast<BuildJobItemMSVSCPP>(preProc->getNextBuildJobItem());
    ASSERT_TRUE(compile);
    EXPECT_EQ(preProc->getOutputFileNamePath(), sessionDir() + "src/a.cpp.i");
    // The pre-process output is the compile input.
    EXPECT_EQ(compile->getInputFileNamePath(), preProc->getOutputFileNamePath());
    // The object goes below "obj/" in the session folder, keeps the source's folder and swaps
    // ".cpp" for ".obj"; the final object lands in the "/Fo" folder under the working directory,
    // with slashes in place of backslashes.
    EXPECT_EQ(compile->getOutputFileNamePath(), sessionDir() + "obj/src/a.obj");
    EXPECT_EQ(compile->getFinalOutputObjectFileNamePath(), "/proj/x64/Debug/a.obj");
    EXPECT_EQ(compile->getClExeArgs()[1], "/MP8");
    // "/Zi" is replaced by "/Z7".
    EXPECT_EQ(compile->getClExeArgs()[3], "/Z7");
    EXPECT_NE(compile->getUuid(), preProc->getUuid());
    // Freshly made items are Unscheduled.
    EXPECT_EQ(preProc->getSchedulingStatus(), Unscheduled);

    auto compileOnly = make(4);
    // The compile-only command line names the source joined to the working directory.
    EXPECT_EQ(
        std::dynamic_pointer_cast<BuildJobItemMSVS>(compileOnly->getBuildJobItems()[0])->getCommandLine(),
        "/c /MP8 /Fox64\\Debug\\ /Z7 /proj/src/a.cpp");
}

TEST_F(BuildJobTest, PresetUuidsAndAssignedAgent)
{
    BuildJob job(SESSION, "job-1", "item-1", 2, "a.c", {"/c"}, "/proj", work(), "", "", "", "", "", "");
    EXPECT_EQ(job.getUuid(), "job-1");
    EXPECT_EQ(job.getBuildJobItems()[0]->getUuid(), "item-1");
    // A preset item uuid is given to both items of the chain.
    EXPECT_EQ(job.getBuildJobItems()[0]->getNextBuildJobItem()->getUuid(), "item-1");

    BuildJob unnamed(SESSION, "", "", 3, "a.c", {"/c"}, "/proj", work(), "", "", "", "", "", "");
    // Empty presets fall back to generated uuids.
    EXPECT_TRUE(isUuidText(unnamed.getUuid()));

    job.setAssignedAgent(AgentIdentifier("host", "127.0.0.1", 5556, "agent-uuid"));
    // Items are made again after the agent is set; each new item of the chain comes out
    // ScheduledFromRemoteAgent.
    job.getBuildJobItems().clear();
    job.createBuildJobItems();
    EXPECT_EQ(job.getBuildJobItems()[0]->getSchedulingStatus(), ScheduledFromRemoteAgent);
    EXPECT_EQ(job.getBuildJobItems()[0]->getNextBuildJobItem()->getSchedulingStatus(),
              ScheduledFromRemoteAgent);
}

TEST_F(BuildJobTest, StatusQueriesFollowTheChain)
{
    auto job = make(2);
    BuildJobItemPtr preProc = job->getBuildJobItems()[0];
    BuildJobItemPtr compile = preProc->getNextBuildJobItem();
    // With both items pending, the pending query gives the head of the chain, while the
    // pending-or-running query gives the compile item.
    EXPECT_EQ(job->getPendingBuildJobItem(), preProc);
    EXPECT_EQ(job->getPendingOrRunningBuildJobItem(), compile);
    EXPECT_EQ(job->getRunningBuildJobItem(), nullptr);

    Quarn::TestSupport::setBuildStatus(*preProc, Succeeded);
    Quarn::TestSupport::setBuildStatus(*compile, Running);
    EXPECT_EQ(job->getRunningBuildJobItem(), compile);
    EXPECT_EQ(job->findBuildJobItemByStatus(Succeeded), preProc);
    // The succeeded item is left alone; the running one becomes Failed, so no pending or running
    // item remains.
    job->failPendingAndRunningBuildJobItems();
    EXPECT_EQ(preProc->getBuildStatus(), Succeeded);
    EXPECT_EQ(compile->getBuildStatus(), Failed);
    EXPECT_EQ(job->getPendingOrRunningBuildJobItem(), nullptr);
}

TEST_F(BuildJobTest, JsonRoundTripThroughTheFactory)
{
    auto job = make(2);
    job->setInitiatingAgent(AgentIdentifier("host-a", "10.0.0.1", 5556, "agent-a"));
    BuildJobItemPtr compile = job->getBuildJobItems()[0]->getNextBuildJobItem();
    std::dynamic_pointer_cast<BuildJobItemMSVSCPP>(compile)->setClExeArgsHash("hash");
    Poco::JSON::Object::Ptr object = toObject(*job);
    // Only the head of the chain is listed in the array; its next item is nested under
    // "next_build_job_item". No "preset_item_uuid" is written.
    EXPECT_EQ(object->getArray("build_job_items")->size(), 1u);
    EXPECT_TRUE(object->getArray("build_job_items")->getObject(0)->has("next_build_job_item"));
    EXPECT_FALSE(object->has("preset_item_uuid"));

    BuildJob read(object);
    EXPECT_EQ(read.getSessionUuid(), SESSION);
    EXPECT_EQ(read.getUuid(), job->getUuid());
    EXPECT_EQ(read.getBuildType(), 2);
    EXPECT_EQ(read.getCppFile(), "src/a.cpp");
    EXPECT_EQ(read.getClExeArgs(), job->getClExeArgs());
    EXPECT_EQ(read.getBuildOutputPath(), work());
    EXPECT_EQ(read.getWorkingDirPath(), "/proj");
    EXPECT_EQ(read.getVisualStudioName(), "vs");
    EXPECT_EQ(read.getVisualStudioVersion(), "17.0");
    EXPECT_EQ(read.getTargetArchitecture(), "x64");
    EXPECT_EQ(read.getVCToolsVersion(), "14.38");
    EXPECT_EQ(read.getWindowsSDKVersion(), "10.0");
    EXPECT_EQ(read.getInitiatingProcessFileExePath(), "/usr/bin/make");
    EXPECT_EQ(read.getReceivedDateTime(), job->getReceivedDateTime());
    EXPECT_EQ(read.getInitiatingAgent().getKey(), "agent-a");
    EXPECT_EQ(read.getAssignedAgent().getKey(), "");
    auto readCompile =
        std::dynamic_pointer_cast<BuildJobItemMSVSCPP>(read.getBuildJobItems()[0]->getNextBuildJobItem());
    ASSERT_TRUE(readCompile);
    EXPECT_EQ(readCompile->getUuid(), compile->getUuid());
    EXPECT_EQ(readCompile->getClExeArgsHash(), "hash");
    EXPECT_EQ(readCompile->getCommandLine(),
              std::dynamic_pointer_cast<BuildJobItemMSVS>(compile)->getCommandLine());
    // Serialising the read job again keeps the nesting, so there is still one entry.
    EXPECT_EQ(toObject(read)->getArray("build_job_items")->size(), 1u);
}

TEST_F(BuildJobTest, ReadingItemsArrays)
{
    auto job = make(4);
    Poco::JSON::Object::Ptr object = toObject(*job);

    BuildJob target;
    target.getBuildJobItems().push_back(make(1)->getBuildJobItems()[0]);
    // An empty items array leaves the target's existing items in place.
    object->set("build_job_items", Poco::JSON::Array::Ptr(new Poco::JSON::Array()));
    target.fromJSON(object);
    EXPECT_EQ(target.getBuildJobItems().size(), 1u);

    Quarn::TestSupport::LogCapture capture;
    Poco::JSON::Object::Ptr withUnknown = toObject(*make(4));
    Poco::JSON::Object::Ptr unknown = new Poco::JSON::Object();
    unknown->set("type_id", "class Quarn::Utils::Build::BuildJobItemBase");
    withUnknown->getArray("build_job_items")->add(unknown);
    // The entry with an unknown type id adds no item and is reported in the log.
    target.fromJSON(withUnknown);
    EXPECT_EQ(target.getBuildJobItems().size(), 1u);
    EXPECT_TRUE(capture.contains("Unknown typeID : class Quarn::Utils::Build::BuildJobItemBase"));

    struct Case
    {
        const char* what;
        std::function<void(Poco::JSON::Object::Ptr&)> spoil;
    };
    // Each spoiled object must make the constructor throw a Poco::Exception: missing fields, an
    // item entry that is not an object or has no type id, and a session value that is not uuid
    // text.
    const Case cases[] = {
        {"no items", [](auto& o) { o->remove("build_job_items"); }},
        {"no args", [](auto& o) { o->remove("cl_exe_args"); }},
        {"no cpp_file", [](auto& o) { o->remove("cpp_file"); }},
        {"item not an object", [](auto& o) { o->getArray("build_job_items")->add(5); }},
        {"item without type_id",
         [](auto& o) { o->getArray("build_job_items")->getObject(0)->remove("type_id"); }},
        {"session not a uuid", [](auto& o) { o->set("session_uuid", "../../etc"); }},
    };
    for (const Case& c : cases)
    {
        Poco::JSON::Object::Ptr spoiled = toObject(*job);
        c.spoil(spoiled);
        EXPECT_THROW(BuildJob{spoiled}, Poco::Exception) << c.what;
    }
    // A null object throws Poco::NullPointerException, while the JSON of a default job reads back
    // without error.
    EXPECT_THROW(BuildJob{Poco::JSON::Object::Ptr()}, Poco::NullPointerException);
    BuildJob defaultJob;
    EXPECT_NO_THROW(BuildJob{toObject(defaultJob)});
}

TEST_F(BuildJobTest, NewBuildOutputPathReachesTheItemsInTheSessionForm)
{
    auto job = make(4);
    BuildJobItemPtr item = job->getBuildJobItems()[0];
    // Setting the work folder again leaves items in the session form: folder, session uuid, "/".
    job->setBuildOutputPath(work());
    EXPECT_EQ(item->getBuildOutputPath(), sessionDir());

    std::string other = tree.path("agent2");
    job->setBuildOutputPath(other);
    EXPECT_EQ(item->getBuildOutputPath(), other + "/" + SESSION + "/");
    // The output object path follows the new folder as well.
    EXPECT_EQ(item->getOutputFileNamePath(), other + "/" + SESSION + "/obj/src/a.obj");
}

TEST_F(BuildJobTest, RederivingEveryPathForAnotherAgent)
{
    auto job = make(2);
    BuildJob received(toObject(*job));
    std::string there = tree.path("agent2/work-temp");
    const std::string session = createUuid();
    // rederiveItemPaths replaces both the folder and the session and recomputes every derived
    // path: the ".i" file, the compile input, the object and the "/Fo" argument at index 2. The
    // final object path under "/proj" stays the same.
    received.rederiveItemPaths(there, session);
    std::string dir = there + "/" + session + "/";
    auto preProc = std::dynamic_pointer_cast<BuildJobItemMSVSCPPpreProc>(received.getBuildJobItems()[0]);
    auto compile = std::dynamic_pointer_cast<BuildJobItemMSVSCPP>(preProc->getNextBuildJobItem());
    EXPECT_EQ(received.getSessionUuid(), session);
    EXPECT_EQ(received.getBuildOutputPath(), there);
    EXPECT_EQ(preProc->getOutputFileNamePath(), dir + "src/a.cpp.i");
    EXPECT_EQ(compile->getInputFileNamePath(), dir + "src/a.cpp.i");
    EXPECT_EQ(compile->getCppPreProcessedFileNamePath(), dir + "src/a.cpp.i");
    EXPECT_EQ(compile->getOutputFileNamePath(), dir + "obj/src/a.obj");
    EXPECT_EQ(compile->getClExeArgs()[2], "/Fo" + dir + "obj/src/a.obj");
    EXPECT_EQ(compile->getFinalOutputObjectFileNamePath(), "/proj/x64/Debug/a.obj");
    // A session that is not uuid text throws Poco::InvalidArgumentException.
    EXPECT_THROW(received.rederiveItemPaths(there, "../x"), Poco::InvalidArgumentException);
}

// Sources of one build that share a file name have objects of their own in
// the session folder, here and on the agent that re-derives the paths; their
// final object is the same one of the "/Fo" folder.
TEST_F(BuildJobTest, SourcesOfOneNameInOtherFoldersHaveObjectsOfTheirOwnInTheSession)
{
    const struct
    {
        const char* source;
        // "./" is dropped, backslashes become slashes, a leading ".." becomes "_up_" and a leading
        // "/" is dropped, so each source gets its own object below "obj/".
        const char* object; // below the session folder
    } cases[] = {
        {"x.cpp", "obj/x.obj"},
        {"./x.cpp", "obj/x.obj"},
        {"internal/x.cpp", "obj/internal/x.obj"},
        {"internal\\deep\\x.cc", "obj/internal/deep/x.obj"},
        {"../x.cpp", "obj/_up_/x.obj"},
        {"/abs/x.cpp", "obj/abs/x.obj"},
    };
    const std::string there = tree.path("agent2/work-temp");
    const std::string session = createUuid();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.source);
        // "/Foout/" names a folder, so every case shares the final object "/proj/out/x.obj".
        auto job = std::make_shared<BuildJob>(SESSION, 2, c.source, std::vector<std::string>{"/c", "/Foout/"},
                                              "/proj", work(), "vs", "17.0", "x64", "14.38", "10.0", "");
        auto compile =
            std::dynamic_pointer_cast<BuildJobItemMSVSCPP>(job->getBuildJobItems()[0]->getNextBuildJobItem());
        ASSERT_TRUE(compile);
        EXPECT_EQ(compile->getOutputFileNamePath(), sessionDir() + c.object);
        // Constructing the job also makes the folder that the object goes into.
        EXPECT_TRUE(Poco::File(Poco::Path(compile->getOutputFileNamePath()).parent()).isDirectory());
        EXPECT_EQ(compile->getFinalOutputObjectFileNamePath(), "/proj/out/x.obj");
        BuildJob received(toObject(*job));
        received.rederiveItemPaths(there, session);
        EXPECT_EQ(compileItemOf(received)->getOutputFileNamePath(), there + "/" + session + "/" + c.object);
    }
}

TEST_F(BuildJobTest, CopiesOwnTheirItemsAndNeverTheConnection)
{
    // A real socket pair, so the test can read what arrives on the peer and see when the
    // connection closes.
    Poco::Net::ServerSocket server(Poco::Net::SocketAddress("127.0.0.1", 0));
    auto connection = std::make_shared<MsgStreamSocket>();
    connection->getSocket()->connect(server.address());
    Poco::Net::StreamSocket accepted = server.acceptConnection();

    auto job = make(2);
    job->setJobConnection(connection);
    job->setJobEvent(std::make_shared<Poco::Event>());
    std::weak_ptr<BuildJobItemBase> compile = job->getBuildJobItems()[0]->getNextBuildJobItem();
    {
        // The copy owns new item objects with the same uuids and content, but it gets neither the
        // connection nor the event.
        BuildJob copy(*job);
        EXPECT_FALSE(copy.getJobConnection());
        EXPECT_FALSE(copy.getJobEvent());
        EXPECT_NE(copy.getBuildJobItems()[0], job->getBuildJobItems()[0]);
        EXPECT_NE(copy.getBuildJobItems()[0]->getNextBuildJobItem(), compile.lock());
        EXPECT_EQ(copy.getBuildJobItems()[0]->getNextBuildJobItem()->getUuid(), compile.lock()->getUuid());
        auto copied =
            std::dynamic_pointer_cast<BuildJobItemMSVSCPP>(copy.getBuildJobItems()[0]->getNextBuildJobItem());
        auto original = std::dynamic_pointer_cast<BuildJobItemMSVSCPP>(compile.lock());
        ASSERT_TRUE(copied);
        EXPECT_EQ(copied->getCommandLine(), original->getCommandLine());
        EXPECT_EQ(copied->getVCToolsVersion(), "14.38");
        EXPECT_EQ(copied->getFinalOutputObjectFileNamePath(), original->getFinalOutputObjectFileNamePath());
    }
    // Destroying the copy leaves the original's chain untouched.
    EXPECT_EQ(job->getBuildJobItems()[0]->getNextBuildJobItem(), compile.lock());

    // While the hook holds the connection the job leaves it open; the last
    // holder's job shuts it down.
    auto second = make(4);
    second->setJobConnection(connection);
    second.reset();
    EXPECT_TRUE(connection->sendMessage("still open"));
    connection.reset();
    job.reset();
    // Releasing the last job destroys its chain of items.
    EXPECT_TRUE(compile.expired());
    char byte;
    accepted.setReceiveTimeout(Poco::Timespan(5, 0));
    std::string frame;
    int received;
    // Poco raises an exception when the receive times out, so leaving the loop with 0 means the
    // peer closed the connection after the frame arrived.
    while ((received = accepted.receiveBytes(&byte, 1)) > 0)
        frame += byte;
    EXPECT_EQ(received, 0);
    EXPECT_NE(frame.find("still open"), std::string::npos);
}

// The agent's and the scheduler's threads replace a job's agents while others
// read and copy the job: every reader sees one whole identifier, never a mix.
TEST_F(BuildJobTest, AgentsAreReplacedWhileOthersReadCopies)
{
    auto job = make(BuildJob::PRE_PROCESS_AND_COMPILE);
    const AgentIdentifier first("host-a", "10.0.0.1", 5556, "agent-a");
    const AgentIdentifier second("host-b", "10.0.0.2", 5557, "agent-b");
    job->setAssignedAgent(first);
    job->setInitiatingAgent(first);
    std::atomic<bool> done{false};
    std::thread writer(
        [&]
        {
            // The writer alternates the two identifiers for 2000 rounds while this thread keeps
            // reading.
            for (int round = 0; round < 2000; ++round)
            {
                job->setAssignedAgent(round % 2 ? first : second);
                job->setInitiatingAgent(round % 2 ? second : first);
            }
            done = true;
        });
    auto whole = [&](const AgentIdentifier& agent)
    {
        // The host name and port must both belong to the identifier that the uuid names, so any
        // mix of fields from the two identifiers fails.
        const bool isFirst = agent.getUuid() == "agent-a";
        EXPECT_EQ(agent.getHostname(), isFirst ? "host-a" : "host-b");
        EXPECT_EQ(agent.getListenIpPort(), isFirst ? 5556u : 5557u);
    };
    while (!done)
    {
        whole(job->getAssignedAgent());
        whole(job->getInitiatingAgent());
        // Copying and serialising read the agents too, so they also run during the writes.
        BuildJob copy(*job);
        whole(copy.getAssignedAgent());
        Poco::JSON::Object object;
        job->toJSON(object);
    }
    writer.join();
}
