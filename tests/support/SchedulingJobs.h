#pragma once

// Jobs and build environments as agents offer them to the scheduler, for tests
// and benchmarks of the scheduling.

#include "utils/Build/AgentIdentifier.h"
#include "utils/Build/BuildEnvironment.h"
#include "utils/Build/BuildJob.h"
#include "utils/Build/BuildJobItemMSVSCPP.h"

#include <memory>
#include <string>

namespace Quarn::TestSupport
{
// A job of the initiating agent that pre-processes and compiles one source with
// Visual Studio 2022 (17.0), x64, VC tools 14.38.33130, SDK 10.0.22621.0.
Utils::Build::BuildJobPtr makeJob(const Utils::AgentIdentifier& initiator, const std::string& cppFile);
// The build environments of an agent that can build makeJob's jobs.
Utils::Build::BuildEnvironmentMap matchingBuildEnvironments();

Utils::Build::BuildJobItemPtr preProcessingItem(const Utils::Build::BuildJob& job);
std::shared_ptr<Utils::Build::BuildJobItemMSVSCPP> compileItem(const Utils::Build::BuildJob& job);
// The pre-processing has succeeded and the compile item carries the hashes of
// its cache key (40 times each digit): the compile item waits for an agent.
void makeReadyForCompile(Utils::Build::BuildJob& job, char argsHashDigit = '1', char preProcHashDigit = '2');
} // namespace Quarn::TestSupport
