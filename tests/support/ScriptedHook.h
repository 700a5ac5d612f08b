#pragma once

#include "support/InstalledTree.h"
#include "support/ProtocolClient.h"
#include "utils/Build/BuildJob.h"
#include "utils/Messages/MsgBuildJobResult.h"

#include <memory>
#include <string>

namespace Quarn::TestSupport
{
// The hook's part of a compilation, spoken to an installed agent over
// 127.0.0.1: a job whose pre-processing is done (its output written where the
// agent of the tree reads it) is submitted, and its result waited for. The
// sources live in <tree>/project; each scripted hook is a build session of its
// own.
class ScriptedHook
{
public:
    // One submitted job and the connection it was submitted on.
    struct Submitted
    {
        std::unique_ptr<ProtocolClient> hook;
        Utils::Build::BuildJobPtr job;
    };

    ScriptedHook(const InstalledTree& tree, unsigned agentPort);

    // The job of the source; `seed` (0 to 9) tells its cache keys apart from
    // other jobs' keys.
    Utils::Build::BuildJobPtr makeJob(const std::string& source, int seed) const;
    // Submits the source's job; expects the agent to accept it.
    Submitted submit(const std::string& source, int seed) const;
    // Submits it as the hook does, its pre-processing still running: the
    // agent waits for the report (reportPreProcessed), which is the test's to send.
    Submitted submitWhilePreProcessing(const std::string& source, int seed) const;
    // The hook's report that the job's pre-processing succeeded, with its hashes.
    static bool reportPreProcessed(Submitted& submitted);
    // Asks for the result of the job's compilation.
    static bool askForResult(Submitted& submitted);
    // Waits for the result asked for; null when none came within `milliseconds`.
    static std::unique_ptr<Utils::Messages::MsgBuildJobResult> receiveResult(Submitted& submitted,
                                                                             long milliseconds = 60000);
    // Asks for the result and waits for it; null when none came.
    static std::unique_ptr<Utils::Messages::MsgBuildJobResult> result(Submitted& submitted);
    // Where the agent puts the job's object file.
    static std::string objectPath(const Submitted& submitted);

private:
    Submitted submitJob(const std::string& source, int seed, bool preProcessed) const;

    const InstalledTree& tree;
    unsigned port;
    std::string session;
};

// True when the agent on the port of 127.0.0.1 answers a hook's ClusterInfo
// with the scheduler online.
bool agentSeesSchedulerOnline(unsigned agentPort);
} // namespace Quarn::TestSupport
