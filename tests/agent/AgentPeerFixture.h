#pragma once

// The agent's network server (see NetworkServerFixture) and a scripted other
// agent: a "quarn-agent" client that speaks the remote-build conversation over
// real TCP, and the jobs such an agent sends.

#include "NetworkServerFixture.h"

#include "agent/CompileCacheKey.h"
#include "utils/Build/BuilderUtils.h"
#include "utils/Build/Toolset.h"
#include "utils/CacheKeyHash.h"
#include "utils/Messages/MsgBuildJobCacheCheck.h"
#include "utils/Messages/MsgBuildJobCacheCheckResponse.h"
#include "utils/Messages/MsgBuildJobResult.h"
#include "utils/Messages/MsgBuildJobResultAck.h"
#include "utils/Messages/MsgBuildJobSendInputFile.h"
#include "utils/Messages/MsgBuildJobSubmit.h"
#include "utils/Messages/MsgBuildJobSubmitResponse.h"
#include "utils/Messages/MsgBuildJobWaitForResult.h"

#include <Poco/RecursiveDirectoryIterator.h>

#include <filesystem>
#include <set>

namespace Quarn::AgentTesting
{
inline const std::string kOtherAgentUuid = "8d1e2f3a-4b5c-4d6e-8f70-1a2b3c4d5e6f";
inline constexpr long kAnswerMilliseconds = 60000;
// The job an input file is announced for when the test names none.
inline const std::string kAnnouncedJob = "3b5d7f9a-2c4e-4f6a-8b0c-1d3e5f7a9b2c";

class AgentPeerFixture : public NetworkServerFixture
{
protected:
    static Utils::AgentIdentifier otherAgent()
    {
        return Utils::AgentIdentifier("other-host", "127.0.0.1", 5599, kOtherAgentUuid);
    }

    // A job as another agent's remote build task sends it: a copy of that
    // agent's hook job holding only the compile item, scheduled from a remote
    // agent, with the other agent's paths and hashes of the seed.
    BuildJobPtr requestJob(const std::string& seed, const std::string& source = "a.cpp",
                           const std::vector<std::string>& extraArgs = {})
    {
        std::vector<std::string> args{"/c", "/nologo", "/EHsc", "/Fo\"x64\\Debug\\\\\""};
        args.insert(args.end(), extraArgs.begin(), extraArgs.end());
        auto hook = std::make_shared<BuildJob>(kSession, BuildJob::PRE_PROCESS_AND_COMPILE, source, args,
                                               "/home/other/project", "/var/opt/Quarn/work-temp",
                                               "VisualStudio.17.Release", "17.0", "x64", "14.38.33130",
                                               "10.0.22621.0", "");
        auto compile = compileItem(hook);
        compile->setClExeArgsHash(hash("args " + seed));
        compile->setPreProcFileHash(hash("file " + seed));
        auto request = std::make_shared<BuildJob>(*hook);
        BuildJobItemPtr copy = compile->clone();
        copy->setNextBuildJobItem(nullptr);
        copy->setSchedulingStatus(Utils::Build::ScheduledFromRemoteAgent);
        request->getBuildJobItems().clear();
        request->getBuildJobItems().push_back(copy);
        request->setInitiatingAgent(otherAgent());
        return request;
    }
    static std::shared_ptr<BuildJobItemMSVSCPP> requestItem(const BuildJobPtr& job)
    {
        return std::dynamic_pointer_cast<BuildJobItemMSVSCPP>(job->getBuildJobItems().front());
    }

    // The key that every agent of this toolchain computes for the job with
    // `input` as its pre-processed file (as its initiating agent does before it
    // asks this one).
    Agent::CacheKeyHashes keyOf(const BuildJobPtr& job, const std::string& input = kSource)
    {
        const auto item = requestItem(job);
        const Utils::Build::Toolset toolset = item->getToolset();
        const std::string identity =
            builder->getBuildEnvironmentManager()
                ->getBuildEnvironment(job->getToolset())
                ->getCompilerIdentity(toolset.targetArchitecture, toolset.vcToolsVersion,
                                      toolset.windowsSDKVersion);
        return {Utils::CacheKeyHash::ofText(Agent::CompileCacheKey::optionsText(*item, identity)),
                Utils::CacheKeyHash::ofText(input)};
    }

    // The cache check's answer: 1 hit, 0 miss, -1 none.
    static int cacheCheck(TestSupport::ProtocolClient& peer, const BuildJobPtr& job)
    {
        EXPECT_TRUE(peer.send(Utils::Messages::MsgBuildJobCacheCheck(job)));
        auto answer = peer.receiveAs<Utils::Messages::MsgBuildJobCacheCheckResponse>(kAnswerMilliseconds);
        return answer ? (answer->getCacheHit() ? 1 : 0) : -1;
    }
    // Announces the input file of the job and sends `content` behind it
    // (`size` announced, the content's size unless given).
    static void sendInput(TestSupport::ProtocolClient& peer, const std::string& session,
                          const std::string& name, const std::string& content,
                          Poco::UInt64 size = Poco::UInt64(-1), const std::string& job = kAnnouncedJob)
    {
        if (size == Poco::UInt64(-1))
            size = content.size();
        EXPECT_TRUE(peer.send(Utils::Messages::MsgBuildJobSendInputFile(session, job, name, name, size)));
        EXPECT_TRUE(peer.sendRaw(content));
    }
    static void sendInput(TestSupport::ProtocolClient& peer, const BuildJobPtr& job,
                          const std::string& content = kSource)
    {
        sendInput(peer, job->getSessionUuid(), requestItem(job)->getInputFile(), content, Poco::UInt64(-1),
                  job->getUuid());
    }
    // The submission's status, or -1 when none came.
    static int submit(TestSupport::ProtocolClient& peer, const BuildJobPtr& job)
    {
        EXPECT_TRUE(peer.send(Utils::Messages::MsgBuildJobSubmit(job)));
        auto answer = peer.receiveAs<Utils::Messages::MsgBuildJobSubmitResponse>(kAnswerMilliseconds);
        return answer ? static_cast<int>(answer->getStatus()) : -1;
    }
    static std::unique_ptr<MsgBuildJobResult> waitForResult(TestSupport::ProtocolClient& peer,
                                                            const BuildJobPtr& job)
    {
        EXPECT_TRUE(peer.send(
            Utils::Messages::MsgBuildJobWaitForResult(job->getUuid(), requestItem(job)->getUuid())));
        return peer.receiveAs<MsgBuildJobResult>(kAnswerMilliseconds);
    }

    // The folders the agent made for other agents' jobs (`peer-<uuid>`).
    std::set<std::string> peerFolders() const
    {
        std::set<std::string> folders;
        std::vector<std::string> names;
        const std::string work = tree.path("var/opt/Quarn/work-temp");
        if (Poco::File(work).exists())
            Poco::File(work).list(names);
        for (const std::string& name : names)
            if (name.rfind("peer-", 0) == 0)
                folders.insert(work + "/" + name + "/");
        return folders;
    }
    // The files in those folders.
    std::set<std::string> peerFiles() const
    {
        std::set<std::string> files;
        for (const std::string& folder : peerFolders())
            for (const std::string& file : filesBelow(folder))
                files.insert(file);
        return files;
    }
    // Every file of the tree outside the work directory, the cache and the
    // compiler's own directory (where the fake compiler records its runs). The
    // work directory and the cache are not entered: the agent removes a job's
    // folder while the tree may be listed.
    std::set<std::string> filesOutsideWork() const
    {
        std::set<std::string> files;
        const std::string work = tree.path("var/opt/Quarn/work-temp");
        const std::string store = tree.path("var/opt/Quarn/cache");
        const std::string compiler = clExeDirectory();
        for (std::filesystem::recursive_directory_iterator it(tree.root()), end; it != end; ++it)
        {
            const std::string path = it->path().string();
            if (path.rfind(work, 0) == 0 || path.rfind(store, 0) == 0)
                it.disable_recursion_pending();
            else if (path.rfind(compiler, 0) != 0)
                files.insert(path);
        }
        return files;
    }
    // The files below a directory.
    static std::set<std::string> filesBelow(const std::string& directory)
    {
        std::set<std::string> files;
        if (!Poco::File(directory).exists())
            return files;
        for (Poco::SiblingsFirstRecursiveDirectoryIterator it(directory), end; it != end; ++it)
            if (it->isFile())
                files.insert(it.path().toString());
        return files;
    }
};
} // namespace Quarn::AgentTesting
