#include "agent/BuilderTask.h"

#include "agent/AgentTexts.h"
#include "agent/Builder.h"
#include "agent/CompilerOptionCheck.h"
#include "agent/JobItemWalk.h"
#include "platform/FileSystem.h"
#include "utils/Build/BuildEnvironmentTexts.h"
#include "utils/Build/BuildProcessInfo.h"
#include "utils/Build/BuilderUtils.h"
#include "utils/Build/CompileStep.h"
#include "utils/Build/CompilerOutput.h"
#include "utils/Build/JobItemState.h"
#include "utils/Build/ObjectFileCheck.h"
#include "utils/Cache.h"
#include "utils/CacheEntry.h"
#include "utils/CacheObjectDigest.h"
#include "utils/Config.h"
#include "utils/ConfigKeys.h"
#include "utils/File.h"
#include "utils/LoggedPath.h"
#include "utils/Logging.h"
#include "utils/Messages/MsgBuildJobResult.h"
#include "utils/PeerText.h"
#include "utils/StringUtils.h"

#include <Poco/Checksum.h>
#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/Stopwatch.h>
#include <Poco/String.h>
#include <Poco/Thread.h>
#include <Poco/UUIDGenerator.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace Quarn::Agent
{
using namespace Utils::Build;

namespace
{
double seconds(const Poco::Stopwatch& stopwatch)
{
    return static_cast<double>(stopwatch.elapsed()) / 1000000.0;
}

// Whether the item is a compile item whose two hashes key the cache.
bool keysTheCache(const BuildJobItemPtr& item)
{
    auto compile = asCompileItem(item);
    return compile && CompileCacheKey::asksForCache(*compile);
}

} // namespace

BuilderTask::BuilderTask(Builder& owner, const BuildJobPtr& buildJob, const BuildJobItemPtr& buildItem,
                         Step stepToDo)
    : Poco::Task(Texts::TASK_NAME_PREFIX + buildJob->getUuid()), builder(owner), job(buildJob),
      item(buildItem), taskStep(stepToDo)
{
    sleepAfterSubmissionMillisecs = builder.getSleepAfterSubmissionMillisecs();
    sleepWhenWaitingMillisecs = builder.getSleepWhenWaitingMillisecs();
}

BuilderTask::~BuilderTask() = default;

void BuilderTask::runTask()
{
    if (isCancelled())
        return;
    try
    {
        build();
    }
    catch (...)
    {
        failItem(QUARN_LOG_CURRENT_EXCEPTION(Utils::kQuotedPeerExceptionTexts, Texts::TASK_ERROR)
                     .value_or(Texts::UNKNOWN));
    }
    // The compiler has ended: its slot goes now, not once the result is
    // fetched. A result may wait for a worker of its hook that waits for
    // another job, which could then never get a slot. (A look-up holds none,
    // and after a miss the item's compile may hold one already.)
    builder.compileEnded(*job, item, taskStep != Step::LookUpOnly);
    builder.broadcastBuildJobTrackers();
    builder.broadcastBuildJobsUpdated();
}

void BuilderTask::failItem(const std::string& output)
{
    if (asCompileItem(item))
        JobItemState::apply(*item, job.get(), JobItemChange::withResult(JobItemEvent::Fail, 1, output));
}

void BuilderTask::build()
{
    const BuildEnvironmentPtr environment =
        builder.getBuildEnvironmentManager()->getBuildEnvironment(job->getToolset());
    if (!environment)
    {
        const std::string text =
            Poco::format(std::string(Texts::NO_BUILD_ENVIRONMENT), job->getVisualStudioName(),
                         job->getTargetArchitecture(), job->getVCToolsVersion(), job->getWindowsSDKVersion());
        JobItemState::apply(*item, job.get(), JobItemChange::withResult(JobItemEvent::Fail, 1, text));
        QUARN_LOG_ERROR(Texts::NO_BUILD_ENVIRONMENT, Utils::escapedForLog(job->getVisualStudioName()),
                        Utils::escapedForLog(job->getTargetArchitecture()),
                        Utils::escapedForLog(job->getVCToolsVersion()),
                        Utils::escapedForLog(job->getWindowsSDKVersion()));
        return;
    }
    if (!asCompileItem(item))
    {
        // Only a compile item is built here: any other ends at once, so that it
        // never holds its slot Running.
        QUARN_LOG_WARNING(Texts::UNEXPECTED_BUILD_TYPE, item->getTypeId());
        builder.endItemThatIsNoCompile(*job, *item);
        return;
    }
    placeInJobFolder();
    removeExistingOutputFile();
    keyComputedHere = keyForLookUp();
    if (taskStep != Step::CompileOnly && lookupCache(false))
        return;
    if (taskStep == Step::LookUpOnly)
    {
        awaitCompile();
        return;
    }
    compileUntilDone(environment);
}

void BuilderTask::placeInJobFolder()
{
    auto compile = asCompileItem(item);
    if (item->getSchedulingStatus() != ScheduledFromRemoteAgent || !compile->getOwnOutputFolder().empty())
        return;
    const std::string folder = Poco::Path(item->getOutputFileNamePath()).parent().toString() +
                               Texts::JOB_FOLDER_PREFIX +
                               Poco::UUIDGenerator::defaultGenerator().createRandom().toString();
    compile->setOwnOutputFolder(folder);
}

void BuilderTask::awaitCompile()
{
    // A cancellation that came meanwhile ends the item as its compile would.
    if (cancelled())
        return;
    JobItemState::apply(*item, job.get(), JobItemEvent::Requeue);
}

namespace
{
// Ends the private copy of a task's compiles however they end.
struct PrivateCopyEnd
{
    std::unique_ptr<PrivateCompileCopy>& copy;
    ~PrivateCopyEnd() { copy.reset(); }
};
} // namespace

void BuilderTask::compileUntilDone(const BuildEnvironmentPtr& environment)
{
    item->setBuildAttempts(0);
    const PrivateCopyEnd end{privateCopy};
    if (!compileFromPrivateCopy())
        return;
    for (int compiles = 0; compiles < CompileStep::kAgentAttempts; ++compiles)
    {
        compile(false, environment);
        if (item->getBuildStatus() == Succeeded)
            return;
        if (isBeingCancelled(item) || !hasC1083PermissionDenied())
            return;
    }
}

bool BuilderTask::compileFromPrivateCopy()
{
    auto compile = asCompileItem(item);
    if (item->getSchedulingStatus() == ScheduledFromRemoteAgent ||
        compile->getBuildType() != BuildJobItemMSVSCPP::COMPILE_PRE_PROCESSED)
        return true;
    // The input was measured at the hook's report; the copy holds it to the bound again.
    const unsigned long long inputBound =
        std::min(builder.remoteCompileBounds().fileBytes, builder.getHookInputBytes());
    privateCopy = std::make_unique<PrivateCompileCopy>(*compile, builder.getTemporaryWorkPath(),
                                                       builder.getMadeFolderRecord(), inputBound);
    if (!privateCopy->failure().empty())
    {
        const std::string text = Poco::format(std::string(Texts::OWN_INPUT_NOT_COPIED), job->getCppFile(),
                                              compile->getInputFileNamePath(), privateCopy->failure());
        privateCopy.reset();
        QUARN_LOG_WARNING(text.c_str());
        failItem(text);
        return false;
    }
    // What is filed is the compile of the copy: its key is the copy's, from
    // the digest this agent made of the bytes it wrote.
    keyComputedHere = keyFromInput(privateCopy->copyDigest());
    return true;
}

bool BuilderTask::giveObjectToHook()
{
    if (!privateCopy)
        return true;
    // Any object its compile could write is the hook's: the sandbox's bound of a file.
    const std::string why = privateCopy->giveObject(builder.remoteCompileBounds().fileBytes);
    if (why.empty())
        return true;
    const std::string text = Poco::format(std::string(Texts::OBJECT_NOT_GIVEN), item->getName(),
                                          privateCopy->hookObjectPath(), why);
    QUARN_LOG_WARNING(text.c_str());
    item->setBuildOutput(text);
    return false;
}

void BuilderTask::removeObjectGiven()
{
    if (privateCopy)
        Platform::removeFileBelow(builder.getTemporaryWorkPath(), privateCopy->hookObjectPath());
}

void BuilderTask::removeExistingOutputFile()
{
    const std::string path = item->getOutputFileNamePath();
    // The session folder is its developer's: a link there is removed itself,
    // and no link below the work path leads the removal elsewhere.
    if (Platform::removeFileBelow(builder.getTemporaryWorkPath(), path) == 0)
        QUARN_LOG_WARNING(Texts::OUTPUT_EXISTS, Utils::escapedPathForLog(path));
    // Its missing folders are made the same way: a link there makes nothing elsewhere.
    const std::string folder = Poco::Path(path).parent().toString();
    const int error = Platform::createSharedDirectoriesBelow(builder.getTemporaryWorkPath(), folder);
    if (error == EINVAL)
        ensurePathExists(folder); // not below the work path: no developer's folder
    else if (error != 0)
        QUARN_LOG_WARNING(Texts::OUTPUT_FOLDER_NOT_MADE, Utils::escapedPathForLog(folder),
                          std::string(std::strerror(error)));
}

void BuilderTask::removeFileOfJob(const std::string& path) const
{
    if (Platform::removeFileBelow(builder.getTemporaryWorkPath(), path) == EINVAL)
        Utils::deleteFile(path, 1, 0);
}

std::string BuilderTask::prepareWorkingDirectory(bool useItemWorkingDir)
{
    const std::string directory =
        useItemWorkingDir ? item->getWorkingDirPath() : builder.getTemporaryWorkPath();
    ensurePathExists(directory);
    return directory;
}

bool BuilderTask::hasCacheKey() const
{
    return keysTheCache(item);
}

bool BuilderTask::canLookUp(const BuildJobItemPtr& candidate)
{
    return keysTheCache(candidate) && Utils::Cache::instance().isEnabled();
}

bool BuilderTask::lookupCache(bool useItemWorkingDir)
{
    Utils::Cache& cache = Utils::Cache::instance();
    if (!cache.isEnabled() || !hasCacheKey())
        return false;
    auto compile = asCompileItem(item);
    prepareWorkingDirectory(useItemWorkingDir);
    item->incrementBuildAttempts();

    Poco::Stopwatch stopwatch;
    stopwatch.start();
    const std::string argsHash = compile->getClExeArgsHash();
    const std::string fileHash = compile->getPreProcFileHash();
    const Utils::CacheEntryPtr entry =
        cache.getEntry(argsHash, fileHash, builder.getContext().thisAgent().getUuid());
    const std::string key = Utils::makeCacheKey(argsHash, fileHash);
    QUARN_LOG_DEBUG(Texts::CACHE_LOOKUP, Utils::escapedForLog(item->getName()), key, seconds(stopwatch));
    if (!entry)
    {
        item->setBuildDuration(seconds(stopwatch));
        QUARN_LOG_INFO(Texts::CACHE_MISS, Utils::escapedForLog(item->getName()), key,
                       item->getBuildDuration());
        return false;
    }
    const std::string storeFile = cache.getFilePath(*entry);
    const std::string output = item->getOutputFileNamePath();
    bool copied = false;
    // The digest of the copy's bytes, taken as they are written: the copy is
    // checked without reading it again.
    Poco::Checksum written(Poco::Checksum::TYPE_CRC32);
    Poco::UInt64 writtenBytes = 0;
    const Platform::CopiedBytes digestOfCopy = [&](const char* bytes, std::size_t count)
    {
        written.update(bytes, static_cast<Poco::UInt32>(count));
        writtenBytes += count;
    };
    if (!Poco::File(storeFile).exists())
        cache.checkStoredObject(entry); // removes the entry whose file is gone
    // Written as the object given to a hook is: no link below the work path is
    // followed, and whatever lies at the name is replaced.
    else if ((copied = Platform::copyRegularFileBelow(builder.getTemporaryWorkPath(), storeFile, output,
                                                      builder.remoteCompileBounds().fileBytes,
                                                      Texts::CACHED_OBJECT_MODE, digestOfCopy) == 0) &&
             !cache.checkCopiedObject(entry, Utils::CacheObjectDigest(written.checksum(), writtenBytes)))
    {
        // The copy is what would be delivered: a damaged one is compiled again.
        removeFileOfJob(output);
        item->setBuildDuration(seconds(stopwatch));
        QUARN_LOG_INFO(Texts::CACHE_MISS, Utils::escapedForLog(item->getName()), key,
                       item->getBuildDuration());
        return false;
    }
    if (!copied)
    {
        item->setBuildExitCode(1);
        item->setBuildOutput(Poco::format(std::string(Texts::CACHE_COPY_FAILED), storeFile, output));
        item->setBuildDuration(seconds(stopwatch));
        QUARN_LOG_INFO(Texts::CACHE_MISS, Utils::escapedForLog(item->getName()), key,
                       item->getBuildDuration());
        return false;
    }
    cache.updateEntry(entry);
    item->setBuildDuration(seconds(stopwatch));
    item->setBuildExitCode(0);
    QUARN_LOG_INFO(Texts::CACHE_HIT, Utils::escapedForLog(item->getName()), key, item->getBuildDuration());
    item->setBuildOutput(entry->getBuildOutput());
    item->setCacheHit(true);
    // A cancellation that came meanwhile stands: the hit is not delivered.
    if (JobItemState::apply(*item, job.get(), JobItemEvent::Succeed))
        builder.noteServedFromCache(*job, item);
    return true;
}

CacheKeyHashes BuilderTask::keyForLookUp()
{
    auto compile = asCompileItem(item);
    const std::string digest = builder.takeProgressDigest(item, compile->getInputFileNamePath());
    return CompileCacheKey::keyForCompile(builder.getBuildEnvironmentManager().get(), *job, *compile,
                                          WithoutKeyHere::KeepCarriedForLookUp, digest);
}

CacheKeyHashes BuilderTask::keyFromInput(const std::string& madeDigest)
{
    return CompileCacheKey::keyForCompile(builder.getBuildEnvironmentManager().get(), *job,
                                          *asCompileItem(item), WithoutKeyHere::KeepCarriedForLookUp,
                                          madeDigest);
}

void BuilderTask::addToCache()
{
    auto compile = asCompileItem(item);
    // The private copy lies in a folder of this agent's alone, and its compile
    // only reads it: its key's digest, made as it was written, still holds.
    const bool ownCopyHashed = privateCopy && privateCopy->itemCompilesCopy() &&
                               !privateCopy->copyDigest().empty() &&
                               keyComputedHere.preProcFileHash == privateCopy->copyDigest();
    if (!compile || !keyComputedHere.complete() ||
        (!ownCopyHashed && !CompileCacheKey::inputStillHashed(*compile, keyComputedHere)))
        return;
    Utils::Cache::instance().addEntry(keyComputedHere.clExeArgsHash, keyComputedHere.preProcFileHash,
                                      item->getName(), item->getOutputFileNamePath(), item->getBuildOutput(),
                                      builder.getContext().thisAgent().getUuid());
}

bool BuilderTask::cancelled()
{
    if (!isBeingCancelled(item))
        return false;
    auto compile = asCompileItem(item);
    QUARN_LOG_INFO(Texts::CANCELLED_FOR, compile ? Utils::escapedPathForLog(compile->getInputFile())
                                                 : Utils::escapedForLog(item->getName()));
    if (item->getSchedulingStatus() == ScheduledFromRemoteAgent)
        JobItemState::apply(*item, job.get(), JobItemEvent::CancelEnded);
    return true;
}

namespace
{
// The agent's own lines and actions at the points of the shared compile step.
class AgentCompileEvents : public CompileStepEvents
{
public:
    AgentCompileEvents(Builder& owner, const BuildJobPtr& buildJob, const std::function<bool()>& isCancelled)
        : builder(owner), job(buildJob), cancelled(isCancelled)
    {
    }

    bool stopBeforeLaunch(BuildJobItemMSVS&) override { return cancelled(); }
    void variablesReady(const VCVarsMap& variables) override
    {
        // A cancelled job's session may be ending: nothing more is written into it.
        if (!cancelled())
            builder.writeEnvironmentFile(job, variables);
    }
    void beforeLaunch(BuildJobItemMSVS& item) override
    {
        const std::string input = item.getInputFileNamePath();
        if (!Utils::waitUntilWritable(input))
            QUARN_LOG_ERROR(Texts::CANNOT_OPEN_FILE, Utils::escapedPathForLog(input));
        inputFileNamePath = input;
    }
    std::string launchFailed(const Poco::Exception& exception) override
    {
        QUARN_LOG_ERROR(
            Texts::LAUNCH_EXCEPTION, Utils::escapedPathForLog(inputFileNamePath), exception.code(),
            Utils::loggedExceptionText(exception.displayText(), Utils::ExceptionTextOrigin::MayHoldPeerText));
        return Poco::format(std::string(Texts::LAUNCH_EXCEPTION), inputFileNamePath, exception.code(),
                            exception.displayText());
    }
    void checkingStatus(const BuildProcessInfo&) override { QUARN_LOG_DEBUG(Texts::CHECKING_STATUS, 1); }
    void stillRunning(const BuildProcessInfo& child) override
    {
        QUARN_LOG_INFO(Texts::STILL_RUNNING, Utils::escapedPathForLog(child.getSubjectFileName()));
    }
    void killing(const BuildProcessInfo& child) override
    {
        QUARN_LOG_INFO(Texts::KILLING, Utils::escapedPathForLog(child.getSubjectFileName()));
        killed = true;
    }

    bool killed = false;

private:
    Builder& builder;
    BuildJobPtr job;
    std::function<bool()> cancelled;
    std::string inputFileNamePath;
};
} // namespace

namespace
{
bool compilesPreProcessedInput(const BuildJob& job)
{
    return job.getBuildType() == BuildJob::PRE_PROCESS_AND_COMPILE ||
           job.getBuildType() == BuildJob::COMPILE_PRE_PROCESSED;
}
} // namespace

bool BuilderTask::compile(bool useItemWorkingDir, const BuildEnvironmentPtr& environment)
{
    auto compileItem = asCompileItem(item);
    if (!compileItem || cancelled())
        return false;
    // A pre-processed input holds its includes already: searching again, or
    // forcing a header in once more, could only fail or define things twice.
    if (compilesPreProcessedInput(*job))
        compileItem->getClExeArgs() = withoutIncludeSearch(compileItem->getClExeArgs());
    CompileSettings settings;
    settings.workingDirectory = prepareWorkingDirectory(useItemWorkingDir);
    settings.childGetsVariables = true;
    settings.sleepAfterLaunchMillisecs = sleepAfterSubmissionMillisecs;
    settings.pollMillisecs = sleepWhenWaitingMillisecs;
    if (!confineCompile(settings))
        return false;
    item->incrementBuildAttempts();
    QUARN_LOG_INFO(Texts::BUILDING, Utils::escapedPathForLog(compileItem->getInputFile()),
                   Utils::escapedForLog(job->getVisualStudioVersion()),
                   Utils::escapedForLog(job->getVCToolsVersion()),
                   Utils::escapedForLog(job->getWindowsSDKVersion()));
    QUARN_LOG_DEBUG(
        Texts::BUILDING_ARGS, Utils::escapedForLog(compileItem->getTargetArchitecture()),
        Utils::escapedArgumentsForLog(compileItem->getFullClExeArgs(), Texts::LOGGED_OUTPUT_BYTES));

    AgentCompileEvents events(builder, job, [this] { return cancelled(); });
    CompileStep step(environment, compileItem->getToolset(), settings, events);
    const CompileOutcome outcome = step.run(*compileItem);
    if (outcome.end == CompileEnd::Finished)
        recordOutcome(outcome);
    else if (events.killed)
        removeFileOfJob(item->getOutputFileNamePath()); // a killed compiler may leave part of an object
    return false;
}

bool BuilderTask::confineCompile(CompileSettings& settings)
{
    const bool forAnotherAgent = item->getSchedulingStatus() == ScheduledFromRemoteAgent;
    confined = forAnotherAgent || builder.canConfineCompiles();
    if (!confined)
    {
        // Without a sandbox only what other agents' jobs may carry runs.
        const std::string option = findDisallowedOption(asCompileItem(item)->getClExeArgs());
        if (option.empty())
            return true;
        const std::string text =
            Poco::format(std::string(Texts::OWN_JOB_NOT_CONFINABLE), job->getCppFile(), option);
        QUARN_LOG_WARNING(Texts::OWN_JOB_NOT_CONFINABLE, Utils::escapedForLog(job->getCppFile()),
                          Utils::escapedForLog(option));
        failItem(text);
        return false;
    }
    // Whatever its arguments and input, a compile reads and writes nothing of
    // this machine but its job's own: a job of another agent, and a job of this
    // agent's own hook, whose options are its developer's and must not act as
    // this agent's account.
    settings.confinement = builder.remoteCompileBounds();
    // The kernel counts every process of this user: the job's share comes on
    // top, with room for what this account's other programs start meanwhile.
    settings.confinement->processes = Platform::ProcessConfinement::processesOfThisUser() +
                                      Texts::REMOTE_PROCESSES + Texts::ACCOUNT_PROCESS_ROOM;
    settings.wallClockSeconds = static_cast<int>(2 * settings.confinement->cpuSeconds);
    // Another agent's job writes in a folder of its own (see placeInJobFolder),
    // an own hook's job in the folder of its private copy.
    if (forAnotherAgent || privateCopy)
        settings.writtenBytesBound = builder.remoteCompileFolderBytes();
    return true;
}

void BuilderTask::recordOutcome(const CompileOutcome& outcome)
{
    QUARN_LOG_INFO(Texts::RETURNED_WITH, outcome.statusText, outcome.exitCode,
                   Utils::escapedForLog(item->getName()), outcome.seconds);
    QUARN_LOG_INFO(Texts::OUTPUT_FOLLOWS, Utils::escapedForLog(item->getName()));
    // A compile's output is the text of whoever wrote its input: in the log it
    // drives no terminal, and a NUL does not cut the line.
    QUARN_LOG_INFO(
        Utils::boundedPart(Utils::withoutControlCharacters(outcome.output), Texts::LOGGED_OUTPUT_BYTES)
            .c_str());
    item->setBuildOutput(outcome.output);
    item->setBuildDuration(item->getBuildDuration() + outcome.seconds);
    int exitCode = outcome.exitCode;
    bool badObject = false;
    const std::string objectPath = item->getOutputFileNamePath();
    struct stat atObjectPath;
    // Whatever is there (a link followed nowhere) is the adoption's to judge.
    if (exitCode == 0 && ::lstat(objectPath.c_str(), &atObjectPath) != 0)
    {
        const std::string text =
            Poco::format(std::string(Texts::OUTPUT_NOT_FOUND), objectPath, item->getName());
        QUARN_LOG_ERROR(Texts::OUTPUT_NOT_FOUND, Utils::escapedPathForLog(objectPath),
                        Utils::escapedForLog(item->getName()));
        exitCode = 1;
        item->setBuildOutput(text);
    }
    else if (exitCode == 0)
        badObject = !adoptObject();
    // A cancellation that came while the compiler ended keeps the item cancelled.
    if (cancelled())
        return;
    if (badObject && item->getSchedulingStatus() == ScheduledFromRemoteAgent)
    {
        giveBack(exitCode, Texts::BOUND_OBJECT);
        return;
    }
    if (badObject)
        exitCode = 1;
    const bool forAnotherAgent = item->getSchedulingStatus() == ScheduledFromRemoteAgent;
    const bool atABound =
        confined && Platform::ProcessConfinement::mayHaveEndedAtABound(exitCode, outcome.output);
    if (atABound && forAnotherAgent)
    {
        giveBack(exitCode, boundOf(exitCode, outcome.output));
        return;
    }
    // This agent's own job fails with the compiler's report, led by the bound
    // it ended at for its hook's notice: its hook then compiles the source
    // itself, as its developer.
    if (atABound)
    {
        const std::string bound = boundOf(exitCode, outcome.output);
        QUARN_LOG_WARNING(Texts::OWN_COMPILE_AT_BOUND, Utils::escapedForLog(job->getCppFile()), bound,
                          exitCode);
        item->setBuildOutput(
            CompilerOutput::errorLine(job->getCppFile(),
                                      Poco::format(std::string(Texts::COMPILE_AT_BOUND_REASON), bound)) +
            "\r\n" + outcome.output);
    }
    else if (outcome.exitCode != 0)
        builder.ownCompileFailed(item->getUuid());
    item->setBuildExitCode(exitCode);
    // A compile that runs again stays running: the waiting connection must not
    // be answered with the failure of an attempt.
    const bool runsAgain = exitCode != 0 &&
                           static_cast<int>(item->getBuildAttempts()) < CompileStep::kAgentAttempts &&
                           CompilerOutput::isPermissionDenied(item->getBuildOutput());
    if (runsAgain)
        return;
    // Only a compile that ran to a successful end is cached, never one that
    // was cancelled or killed; before the item succeeds, so that whoever is
    // answered with its result finds it in the cache.
    if (exitCode == 0)
    {
        addToCache();
        noteCompileRate(outcome.seconds);
        // Filed first: nothing the developer does to the object given to the
        // hook reaches the cache.
        if (!giveObjectToHook())
        {
            exitCode = 1;
            item->setBuildExitCode(exitCode);
        }
        // A cancellation that came meanwhile may have removed the job's files
        // before the object was given: what was written goes too.
        if (cancelled())
        {
            removeObjectGiven();
            return;
        }
    }
    JobItemState::apply(*item, job.get(), exitCode == 0 ? JobItemEvent::Succeed : JobItemEvent::Fail);
    if (exitCode == 0 && sleepAfterSubmissionMillisecs != -1)
        Poco::Thread::sleep(sleepAfterSubmissionMillisecs);
}

bool BuilderTask::adoptObject()
{
    const std::string objectPath = item->getOutputFileNamePath();
    // An object within the sandbox's bound of a file is kept, however much
    // larger than its input it is (large initialised arrays, debug information).
    const std::string why = ObjectFileCheck::adopt(objectPath, builder.remoteCompileBounds().fileBytes);
    if (why.empty())
        return true;
    const std::string text =
        Poco::format(std::string(Texts::OBJECT_REFUSED), objectPath, item->getName(), why);
    QUARN_LOG_ERROR(Texts::OBJECT_REFUSED, Utils::escapedPathForLog(objectPath),
                    Utils::escapedForLog(item->getName()), why);
    item->setBuildOutput(text);
    // Whatever lies at the path is removed (a link itself, never its target).
    removeFileOfJob(objectPath);
    return false;
}

void BuilderTask::noteCompileRate(double seconds)
{
    auto compile = asCompileItem(item);
    if (!compile || !compilesPreProcessedInput(*job))
        return;
    try
    {
        const Poco::UInt64 bytes = Poco::File(compile->getInputFileNamePath()).getSize();
        builder.getHandOverCosts().noteCompile(bytes, seconds, Poco::Timestamp());
    }
    catch (const Poco::Exception&)
    {
        // the input went meanwhile: nothing measured
    }
}

std::string BuilderTask::boundOf(int exitCode, const std::string& output) const
{
    const Platform::ConfinementRules bounds = builder.remoteCompileBounds();
    switch (Platform::ProcessConfinement::boundReached(exitCode, output))
    {
    case Platform::ConfinementBound::CpuTime:
        return Poco::format(std::string(Texts::BOUND_CPU_TIME), static_cast<int>(bounds.cpuSeconds));
    case Platform::ConfinementBound::Memory:
        return Poco::format(std::string(Texts::BOUND_MEMORY), static_cast<int>(bounds.memoryBytes >> 20));
    case Platform::ConfinementBound::FileSize:
        return Poco::format(std::string(Texts::BOUND_FILE_SIZE), static_cast<int>(bounds.fileBytes >> 20));
    case Platform::ConfinementBound::Access:
        return Texts::BOUND_ACCESS;
    default:
        return Poco::format(std::string(Texts::BOUND_SIGNAL), exitCode > 128 ? exitCode - 128 : exitCode);
    }
}

void BuilderTask::giveBack(int exitCode, const std::string& bound)
{
    const std::string text =
        Poco::format(std::string(Texts::STOPPED_BY_SANDBOX), job->getCppFile(), bound, exitCode);
    QUARN_LOG_WARNING(Texts::STOPPED_BY_SANDBOX, Utils::escapedForLog(job->getCppFile()), bound, exitCode);
    removeFileOfJob(item->getOutputFileNamePath());
    JobItemState::apply(
        *item, job.get(),
        JobItemChange::withResult(
            JobItemEvent::Fail, Utils::Messages::MsgBuildJobResult::ExitStatusBuildOnInitiatingAgent, text));
}

bool BuilderTask::hasC1083PermissionDenied()
{
    const std::string output = item->getBuildOutput();
    if (!CompilerOutput::isPermissionDenied(output))
        return false;
    QUARN_LOG_DEBUG(Texts::C1083_RETRY, Utils::escapedForLog(item->getName()));
    return true;
}
} // namespace Quarn::Agent
