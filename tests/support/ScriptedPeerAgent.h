#pragma once

#include "utils/Build/BuildJob.h"

#include <string>
#include <vector>

namespace Quarn::TestSupport
{
// Another agent's part of a remote build, spoken to an installed agent over
// 127.0.0.1 with the cluster secret: a job of one compile item of a
// pre-processed input is sent with its input, submitted and its result waited
// for, as a building agent receives it from the initiating one.
class ScriptedPeerAgent
{
public:
    // What became of a job.
    enum class Outcome
    {
        NoAnswer,        // the connection ended or nothing came in time
        Built,           // compiled, its object came back
        Failed,          // compiled, and the compile failed
        RefusedAtSubmit, // answered that its own agent builds it
        GivenBack,       // compiled, ended at a bound or left no object: its own agent builds it
    };

    struct Answer
    {
        Outcome outcome = Outcome::NoAnswer;
        // The agent took the connection and the input and the job went out.
        bool delivered = false;
        // The submission's answer, the result's text and the object's bytes.
        std::string everything;
    };

    ScriptedPeerAgent(unsigned agentPort, const std::string& sessionUuid);

    // A job as another agent's remote build task sends it, for `source` (the
    // input file's name): the hashes are made of the seed.
    Utils::Build::BuildJobPtr job(const std::string& seed, const std::string& source,
                                  const std::vector<std::string>& extraArgs = {}) const;
    // Sends the input (named as the job's input), submits the job and waits up
    // to `milliseconds` for each answer.
    Answer submit(const Utils::Build::BuildJobPtr& job, const std::string& input,
                  long milliseconds = 120000) const;

    static const char* nameOf(Outcome outcome);

private:
    unsigned port;
    std::string session;
};
} // namespace Quarn::TestSupport
