/*
 * Acts as a second agent that hands a remote build to the agent under test. job builds a whole
 * hook-style job, gives its compile item SHA-1 hashes of the seed, then copies the job and
 * replaces the copy's items with a lone clone of that compile item, marked
 * ScheduledFromRemoteAgent and naming a fixed initiating agent. submit sends, on one connection,
 * the input announcement, the raw input bytes and the submission. It then waits for the result,
 * sorts the replies into an Outcome and gathers their texts in Answer::everything.
 */
#include "support/ScriptedPeerAgent.h"

#include "support/ProtocolClient.h"
#include "utils/Build/BuildJobItemMSVSCPP.h"
#include "utils/DefaultConfigTexts.h"
#include "utils/Messages/MsgBuildJobResult.h"
#include "utils/Messages/MsgBuildJobResultAck.h"
#include "utils/Messages/MsgBuildJobSendInputFile.h"
#include "utils/Messages/MsgBuildJobSubmit.h"
#include "utils/Messages/MsgBuildJobSubmitResponse.h"
#include "utils/Messages/MsgBuildJobWaitForResult.h"

#include <Poco/DigestEngine.h>
#include <Poco/SHA1Engine.h>

namespace Quarn::TestSupport
{
using Utils::Build::BuildJob;
using Utils::Build::BuildJobItemMSVSCPP;
using Utils::Build::BuildJobPtr;
using Utils::Messages::MsgBuildJobResult;
using Utils::Messages::MsgBuildJobSubmitResponse;

namespace
{
// The longest input name placed in the send-input-file announcement.
constexpr std::size_t kLongestAnnouncedName = 1024;

std::string sha1(const std::string& text)
{
    Poco::SHA1Engine engine;
    engine.update(text);
    // Returns the digest as hex. Equal texts give equal hashes, so jobs made from the same seed
    // share cache keys.
    return Poco::DigestEngine::digestToHex(engine.digest());
}
} // namespace

ScriptedPeerAgent::ScriptedPeerAgent(unsigned agentPort, const std::string& sessionUuid)
    : port(agentPort), session(sessionUuid)
{
}

BuildJobPtr ScriptedPeerAgent::job(const std::string& seed, const std::string& source,
                                   const std::vector<std::string>& extraArgs) const
{
    std::vector<std::string> args{"/c", "/nologo", "/EHsc", "/Fo\"x64\\Debug\\\\\""};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    auto hook = std::make_shared<BuildJob>(session, BuildJob::PRE_PROCESS_AND_COMPILE, source, args,
                                           "/home/other/project", "/var/opt/Quarn/work-temp",
                                           "VisualStudio.17.Release", "17.0", "x64", "14.38.33130",
                                           "10.0.22621.0", "");
    // In the full job, the compile item is the one linked after the first item.
    auto compile = std::dynamic_pointer_cast<BuildJobItemMSVSCPP>(
        hook->getBuildJobItems().front()->getNextBuildJobItem());
    // The "args " and "file " prefixes keep the two hashes different for the same seed.
    compile->setClExeArgsHash(sha1("args " + seed));
    compile->setPreProcFileHash(sha1("file " + seed));
    // The request starts as a copy of the whole job. Its item list is then emptied and refilled
    // with the single clone, so it carries only the compile step.
    auto request = std::make_shared<BuildJob>(*hook);
    auto copy = compile->clone();
    // The clone is unlinked from any following item, so the request holds one standalone item.
    copy->setNextBuildJobItem(nullptr);
    copy->setSchedulingStatus(Utils::Build::ScheduledFromRemoteAgent);
    request->getBuildJobItems().clear();
    request->getBuildJobItems().push_back(copy);
    request->setInitiatingAgent(
        Utils::AgentIdentifier("other-host", "127.0.0.1", 5599, "8d1e2f3a-4b5c-4d6e-8f70-1a2b3c4d5e6f"));
    return request;
}

ScriptedPeerAgent::Answer ScriptedPeerAgent::submit(const BuildJobPtr& job, const std::string& input,
                                                    long milliseconds) const
{
    Answer answer;
    ProtocolClient peer(port);
    if (!peer.connect() || peer.handshake(Utils::DEFAULT_CLUSTER_SECRET_KEY, "quarn-agent") != 0)
        return answer;
    // For jobs made by job(), the first item is the compile clone.
    auto compile = std::dynamic_pointer_cast<BuildJobItemMSVSCPP>(job->getBuildJobItems().front());
    // A name too long for the announcement's kind is cut there: the job still names it whole.
    const std::string name = compile->getInputFile().substr(0, kLongestAnnouncedName);
    // The announcement gives the input's size, the raw bytes follow on the same connection, and
    // only then is the job submitted. If any send fails, delivered stays false.
    if (!peer.send(
            Utils::Messages::MsgBuildJobSendInputFile(session, job->getUuid(), name, name, input.size())) ||
        !peer.sendRaw(input) || !peer.send(Utils::Messages::MsgBuildJobSubmit(job)))
        return answer;
    // Delivery is counted once all three sends succeed, even if no answer ever comes.
    answer.delivered = true;
    auto submitted = peer.receiveAs<MsgBuildJobSubmitResponse>(milliseconds);
    if (!submitted)
        return answer;
    answer.everything = submitted->toString();
    // The agent declined at submission and said the job's own agent builds it, so no result is
    // waited for.
    if (submitted->getStatus() == MsgBuildJobSubmitResponse::StatusBuildOnInitiatingAgent)
    {
        answer.outcome = Outcome::RefusedAtSubmit;
        return answer;
    }
    // The wait names the compile item's UUID taken from the job being submitted.
    if (!peer.send(Utils::Messages::MsgBuildJobWaitForResult(job->getUuid(), compile->getUuid())))
        return answer;
    auto result = peer.receiveAs<MsgBuildJobResult>(milliseconds);
    if (!result)
        return answer;
    answer.everything += result->toString();
    // Exit status equal to ExitStatusBuildOnInitiatingAgent means GivenBack; any other non-zero
    // status means Failed. Status 0 with an object reads the object. Status 0 with output size 0
    // leaves NoAnswer.
    if (result->getExitStatus() == MsgBuildJobResult::ExitStatusBuildOnInitiatingAgent)
        answer.outcome = Outcome::GivenBack;
    else if (result->getExitStatus() != 0)
        answer.outcome = Outcome::Failed;
    else if (result->getOutputFileSize() > 0)
    {
        std::string object;
        // The object's bytes follow the result on the same connection. If they do not all arrive
        // in time, the outcome stays NoAnswer although the result text is kept.
        if (!peer.receiveBytes(object, result->getOutputFileSize(), milliseconds))
            return answer;
        // The acknowledgement is sent after the object arrives. Its send result is not checked,
        // and the outcome is Built either way.
        peer.send(Utils::Messages::MsgBuildJobResultAck(*result));
        answer.everything += object;
        answer.outcome = Outcome::Built;
    }
    return answer;
}

// NoAnswer, and any value not listed in the switch, falls through to "no answer".
const char* ScriptedPeerAgent::nameOf(Outcome outcome)
{
    switch (outcome)
    {
    case Outcome::Built:
        return "built";
    case Outcome::Failed:
        return "failed";
    case Outcome::RefusedAtSubmit:
        return "refused at the submission";
    case Outcome::GivenBack:
        return "given back after the compile";
    case Outcome::NoAnswer:
        break;
    }
    return "no answer";
}
} // namespace Quarn::TestSupport
