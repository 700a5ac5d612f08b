/*
 * Builds scheduling fixtures: a job whose tool versions exactly match one build environment, plus
 * helpers that reach the job's two items. All jobs share one project folder per process, made on
 * first use and removed at exit.
 */
#include "support/SchedulingJobs.h"

#include "support/ItemStates.h"
#include "utils/Build/BuilderUtils.h"

#include <Poco/File.h>
#include <Poco/Path.h>

#include <unistd.h>

namespace Quarn::TestSupport
{
using namespace Utils::Build;

namespace
{
// makeJob and matchingBuildEnvironments both read these constants, so a job always matches the
// offered environment.
const std::string kVisualStudioName = "Visual Studio 2022";
const std::string kVisualStudioVersion = "17.0";
const std::string kArchitecture = "x64";
const std::string kVCToolsVersion = "14.38.33130";
const std::string kWindowsSdkVersion = "10.0.22621.0";

// A job's items make their output folders when they are made: the jobs' project
// lies in a folder of this test program's own, removed when it ends.
class ProjectFolder
{
public:
    ProjectFolder()
        : path(Poco::Path::temp() + "quarn-scheduling-jobs-" + std::to_string(::getpid()) + "/project")
    {
    }
    ~ProjectFolder()
    {
        try
        {
            // The whole per-process parent is removed, not just project. Errors are swallowed so
            // exit never throws.
            Poco::File(Poco::Path(path).parent()).remove(true);
        }
        catch (const Poco::Exception&)
        {
        }
    }
    ProjectFolder(const ProjectFolder&) = delete;
    ProjectFolder& operator=(const ProjectFolder&) = delete;

    const std::string path;
};

const std::string& projectFolder()
{
    // A function-local static: it is built on the first call and destroyed when the program ends.
    static const ProjectFolder folder;
    return folder.path;
}
} // namespace

BuildJobPtr makeJob(const Utils::AgentIdentifier& initiator, const std::string& cppFile)
{
    auto job = std::make_shared<BuildJob>(
        createUuid(), BuildJob::PRE_PROCESS_AND_COMPILE, cppFile, std::vector<std::string>{"/c"},
        projectFolder(), projectFolder() + "/out", kVisualStudioName, kVisualStudioVersion, kArchitecture,
        kVCToolsVersion, kWindowsSdkVersion, projectFolder() + "/msbuild.exe");
    job->setInitiatingAgent(initiator);
    return job;
}

BuildEnvironmentMap matchingBuildEnvironments()
{
    auto environment = std::make_shared<BuildEnvironment>(kVisualStudioName, kVisualStudioVersion,
                                                          std::map<std::string, std::string>());
    environment->addDimensions(kArchitecture, kVCToolsVersion, kWindowsSdkVersion);
    // The map is keyed by the Visual Studio version, 17.0.
    return BuildEnvironmentMap{{kVisualStudioVersion, environment}};
}

BuildJobItemPtr preProcessingItem(const BuildJob& job)
{
    // The job's first item is its pre-processing step.
    return job.getBuildJobItems().front();
}

std::shared_ptr<BuildJobItemMSVSCPP> compileItem(const BuildJob& job)
{
    // The compile item follows the pre-processing item. The cast yields null when that next item
    // is not an MSVSCPP item.
    return std::dynamic_pointer_cast<BuildJobItemMSVSCPP>(preProcessingItem(job)->getNextBuildJobItem());
}

void makeReadyForCompile(BuildJob& job, char argsHashDigit, char preProcHashDigit)
{
    Quarn::TestSupport::setBuildStatus(*preProcessingItem(job), Succeeded);
    // Each hash is 40 copies of the digit, so '1' gives forty 1 characters.
    compileItem(job)->setClExeArgsHash(std::string(40, argsHashDigit));
    compileItem(job)->setPreProcFileHash(std::string(40, preProcHashDigit));
}
} // namespace Quarn::TestSupport
