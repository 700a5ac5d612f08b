#pragma once

// The hook's part of one job that its agent compiles: on a task-manager thread
// it opens the job's own connection to the agent, hands the job over, pre-
// processes the source here, computes the job's cache keys when the cluster
// caches, reports the outcome to the agent and finally sets the job's event,
// on every way out, so that the job's submission worker goes on.

#include "hooks/quarn-cl/TextBuffers.h"
#include "utils/Build/BuildEnvironment.h"
#include "utils/Build/BuildJob.h"
#include "utils/Build/BuildJobItemMSVS.h"

#include <Poco/Task.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace Quarn::Utils
{
class MsgStreamSocket;
}

namespace Quarn::Hook
{
class BuildPreProcTask : public Poco::Task
{
public:
    BuildPreProcTask(bool connected, const std::string& agentAddress, unsigned agentPort,
                     const Utils::Build::BuildEnvironmentPtr& environment,
                     const Utils::Build::BuildJobPtr& job);
    ~BuildPreProcTask() override;

    void runTask() override;
    virtual void preProcessJob();
    // `ended` is called once the task's work is done (its job's report sent),
    // before the job loop is woken; the task's thread is back in its pool a
    // moment later.
    void whenEnded(std::function<void()> ended);

    // "<item name>|<VS version>|<architecture>|<VC tools>|<SDK>|<compiler
    // identity>|<arguments>", the text whose digest keys the compilation in the
    // cache; the identity names the compiler that the toolset's cl.exe runs.
    // With debug information "|<working directory>|<source>" follows, which the
    // object names.
    static std::string cacheKeyText(const Utils::Build::BuildJob& job,
                                    const Utils::Build::BuildJobItemPtr& item,
                                    const std::string& compilerIdentity);

private:
    // The job goes without its agent: its connection is shut down (the agent
    // drops the job) and no longer the job's, so that its worker compiles the
    // source here.
    void dropJobConnection(Utils::MsgStreamSocket& socket);
    // Marks the item Cancelled when it is being cancelled; true when the task must stop.
    bool cancelling();
    // Pre-processes the source with its includes inlined and its macros kept,
    // so that the compile elsewhere diagnoses what the source's own compile
    // does; in full instead when the text holds what a compile elsewhere would
    // read otherwise (KeptMacrosCheck): at once when the source's own text
    // holds it, or when it includes a header that held it for an earlier
    // source of the run and the full text shows it entered one
    // (ReasonHeaders), else again after the first run. The report of the run
    // that counts.
    std::optional<std::string> preProcessKeepingMacros();
    // The full pre-processing of a source that names a header of the run's
    // ReasonHeaders: its report when the source entered a header whose text
    // asks for it; none when it did not (the guess was wrong, or the
    // pre-processing failed or was cancelled), so that the road with the
    // macros kept follows.
    std::optional<std::string> preProcessInFullFirst(const std::string& source);
    // The file's text; none when it cannot be read.
    static std::optional<std::string> textOf(const std::string& path);
    // Hashes the pre-processed file from its text when this task read it
    // already (for the kept-macros check), else from the file.
    void computeCacheKeys();

    bool connected;
    std::string agentAddress;
    unsigned agentPort;
    Utils::Build::BuildEnvironmentPtr environment;
    Utils::Build::BuildJobPtr job;
    Utils::Build::BuildJobItemPtr preProcessingItem;
    // The item's pre-processed file as the compiler left it, read once for
    // the check and kept until it is hashed.
    TextBuffers::Lease outputText;
    std::function<void()> ended;
};
} // namespace Quarn::Hook
