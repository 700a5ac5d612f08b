/*
 * Drives one compiler invocation of the hook: it connects to the local agent, creates a build job
 * for each source, and runs the jobs through two thread pools, one for pre-processing tasks and
 * one for submission workers. A single loop on runBuild's thread moves jobs from the
 * pre-processing map to the submission map as their tasks start. The loop wakes when a worker ends
 * or after each wait period, and it finishes once both maps are empty and no task, worker or
 * active job remains. The job map, the pools and the main socket are shared with other threads
 * under resourceMutex, while the running-task and worker counters are changed by those threads'
 * end callbacks. cancel() may come from another thread: it marks the jobs, tells the agent, and
 * closes sockets by force when the loop does not finish in time.
 */
#include "hooks/quarn-cl/AgentClient.h"

#include "hooks/quarn-cl/BuildPreProcTask.h"
#include "hooks/quarn-cl/Builder.h"
#include "hooks/quarn-cl/HookTexts.h"
#include "hooks/quarn-cl/SubmitJobRunnable.h"
#include "hooks/quarn-cl/TextBuffers.h"
#include "platform/ParentProcess.h"
#include "platform/UsableProcessors.h"
#include "utils/Build/BuildEnvironmentTexts.h"
#include "utils/Build/BuildJobItemMSVSCPP.h"
#include "utils/Build/BuildJobItemMSVSCPPpreProc.h"
#include "utils/Build/BuildJobItemWalk.h"
#include "utils/Build/BuilderUtils.h"
#include "utils/Build/CompilerOutput.h"
#include "utils/Build/JobItemState.h"
#include "utils/Config.h"
#include "utils/EnvironmentVarsManager.h"
#include "utils/File.h"
#include "utils/FoundationTexts.h"
#include "utils/Logging.h"
#include "utils/Messages/MsgConnect.h"
#include "utils/Messages/MsgConnectResponse.h"
#include "utils/Messages/MsgCreator.h"
#include "utils/OsVersion.h"
#include "utils/ProgramVersion.h"
#include "utils/Socket.h"
#include "utils/SocketConstants.h"
#include "utils/SocketDeadline.h"
#include "utils/StringUtils.h"

#include <Poco/AutoPtr.h>
#include <Poco/Bugcheck.h>
#include <Poco/File.h>
#include <Poco/Format.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Path.h>
#include <Poco/Util/XMLConfiguration.h>

#include <algorithm>
#include <typeinfo>

namespace Quarn::Hook
{
namespace
{
// The one registered client, set by the constructor and cleared by the destructor of the same
// object; instance() and wakeJobLoop() read it under instanceMutex.
AgentClient* clientInstance = nullptr;
Poco::FastMutex instanceMutex;

} // namespace

AgentClient& AgentClient::instance()
{
    Poco::FastMutex::ScopedLock lock(instanceMutex);
    // Calling instance() before a client exists, or after it is gone, is a bugcheck rather than a
    // null reference.
    if (clientInstance == nullptr)
        Poco::Bugcheck::nullPointer("_pInstance", __FILE__, __LINE__);
    return *clientInstance;
}

AgentClient::AgentClient(const Poco::Util::AbstractConfiguration& configValue,
                         const Utils::InstallPaths& installPathsValue)
    : config(configValue), installPaths(installPathsValue)
{
    // The agent of this machine admits the hook by its account: the secret is
    // sent where this account may read it, and an empty one where it may not.
    clusterSecretKey = Utils::getConfigString(configValue, Utils::Texts::KEY_CLUSTER_SECRET_KEY, "");
    // This name is used for the tracker files, and it falls back to the application name when the
    // configuration has no base name.
    commandName = configValue.getString("application.baseName", Texts::APP_NAME);
    noProgressSeconds = Utils::getConfigInt(configValue, Texts::KEY_NO_PROGRESS_TIMEOUT, kNoProgressSeconds);
    // No value may leave a job waiting without a bound, nor give up on every job at once.
    if (noProgressSeconds < 1)
        noProgressSeconds = kNoProgressSeconds;
    Poco::FastMutex::ScopedLock lock(instanceMutex);
    clientInstance = this;
}

AgentClient::~AgentClient()
{
    Poco::FastMutex::ScopedLock lock(instanceMutex);
    // A newer client replaces an older one, and the slot is cleared only while it still points to
    // this object, so destroying the older client leaves the newer one registered.
    if (clientInstance == this)
        clientInstance = nullptr;
}

void AgentClient::setAgentAddress(const std::string& address, unsigned port)
{
    agentAddress = address;
    agentPort = port;
}

void AgentClient::findBuildJobItems(const Utils::Build::BuildJob& job, Utils::Build::BuildJobItemPtr& pending,
                                    Utils::Build::BuildJobItemPtr& preProcessing,
                                    Utils::Build::BuildJobItemPtr& compile)
{
    using namespace Utils::Build;
    // `pending` comes from the job's lookup by status. The other two are reset and then set by
    // exact dynamic type while every item is visited, so a subclass of either class matches
    // neither, and with several items of one type the last one visited is kept.
    pending = job.findBuildJobItemByStatus(Pending);
    preProcessing.reset();
    compile.reset();
    visitJobItems(job,
                  [&preProcessing, &compile](const BuildJobItemPtr& each)
                  {
                      const BuildJobItemBase& item = *each;
                      if (typeid(item) == typeid(BuildJobItemMSVSCPPpreProc))
                          preProcessing = each;
                      else if (typeid(item) == typeid(BuildJobItemMSVSCPP))
                          compile = each;
                  });
}

namespace
{
bool isActive(const Utils::Build::BuildJobItemPtr& item)
{
    const Utils::Build::BuildStatus status = item->getBuildStatus();
    // Pending and Running count as active; any other status does not.
    return status == Utils::Build::Pending || status == Utils::Build::Running;
}

bool fiveSecondsPassed(Poco::Timestamp& lastLogTime)
{
    // Returns true at most once per five seconds and restarts the interval when it does. Callers
    // sharing one timestamp therefore take turns: whichever asks first after the interval gets to
    // log.
    if (!lastLogTime.isElapsed(5 * Poco::Timestamp::resolution()))
        return false;
    lastLogTime.update();
    return true;
}
} // namespace

void AgentClient::logProgress()
{
    logProgress(Builder::instance().getBuildJobs());
}

void AgentClient::logProgress(const std::vector<Utils::Build::BuildJobPtr>& jobs)
{
    // Skipped unless debug logging is on, because it walks every item of every job.
    if (!Poco::Logger::root().is(Poco::Message::PRIO_DEBUG))
        return;
    constexpr int LISTED = 9;
    int count = 0;
    std::string names;
    for (const Utils::Build::BuildJobPtr& job : jobs)
    {
        Utils::Build::visitJobItems(*job,
                                    [&](const Utils::Build::BuildJobItemPtr& item)
                                    {
                                        // Counting stops after ten: the first nine active items
                                        // are named with a trailing ", ", and the tenth appends
                                        // "..." instead. With 12 active items, the logged count is
                                        // 10 and the list reads "a, b, c, d, e, f, g, h, i, ...".
                                        if (count > LISTED || !isActive(item))
                                            return;
                                        ++count;
                                        names += count > LISTED ? std::string("...") : item->getName() + ", ";
                                    });
    }
    if (count == 0)
        return;
    // With fewer than ten names the list ends in ", ", which is cut off; after "..." there is
    // nothing to cut.
    if (names.size() >= 2 && names.compare(names.size() - 2, 2, ", ") == 0)
        names.resize(names.size() - 2);
    QUARN_LOG_DEBUG(Texts::WAITING_FOR_JOBS, count, names);
}

void AgentClient::logBuildSummary()
{
    // A run whose agent could not reach its session, or whose agent's port
    // another account's program held, said so once, before its first source.
    const bool saidAlready = sessionUnreachable || agentNotTheServices;
    // A run that already warned about an unreachable session or a foreign program on the port
    // counts here as connected and usable, so the summary adds no second warning.
    logBuildSummary(Builder::instance().getBuildJobs(), connected || saidAlready,
                    clusterUsable || saidAlready, clusterUse.counts());
}

void AgentClient::logBuildSummary(const std::vector<Utils::Build::BuildJobPtr>& jobs, bool connected,
                                  bool clusterUsable, const ClusterUse::Counts& roads)
{
    using namespace Utils::Build;
    QUARN_LOG_INFO(Texts::SUMMARY_HEADER);
    unsigned compiles = 0;
    unsigned cacheHits = 0;
    unsigned retries = 0;
    double compileTotal = 0.0;
    double preProcTotal = 0.0;
    for (const BuildJobPtr& job : jobs)
    {
        // Per job, duration and elapsed add up every item, while the pre-processing and compile
        // figures keep the values of the last item of that type.
        double duration = 0.0, elapsed = 0.0;
        double preProcDuration = 0.0, preProcElapsed = 0.0, compileDuration = 0.0, compileElapsed = 0.0;
        bool cacheHit = false;
        std::string attemptsText;
        std::string statusText;
        Utils::Build::visitJobItems(
            *job,
            [&](const BuildJobItemPtr& item)
            {
                duration += item->getBuildDuration();
                elapsed += item->getBuildElapsed();
                const BuildJobItemBase& kind = *item;
                if (typeid(kind) == typeid(BuildJobItemMSVSCPPpreProc))
                {
                    preProcDuration = item->getBuildDuration();
                    preProcElapsed = item->getBuildElapsed();
                    preProcTotal += preProcDuration;
                }
                else if (typeid(kind) == typeid(BuildJobItemMSVSCPP))
                {
                    compileDuration = item->getBuildDuration();
                    compileElapsed = item->getBuildElapsed();
                    compileTotal += compileDuration;
                    ++compiles;
                    cacheHit = item->getCacheHit();
                    if (cacheHit)
                        ++cacheHits;
                    // A compile tried three times adds 2 to retries and shows its attempt count; a
                    // single attempt shows nothing.
                    const unsigned attempts = item->getBuildAttempts();
                    if (attempts > 1)
                    {
                        retries += attempts - 1;
                        attemptsText = Poco::format(std::string(Texts::SUMMARY_ATTEMPTS), attempts);
                    }
                    // Any status other than Succeeded reads as failed.
                    statusText =
                        item->getBuildStatus() == Succeeded ? Texts::SUMMARY_OK : Texts::SUMMARY_FAILED;
                }
            });
        QUARN_LOG_INFO(Texts::SUMMARY_JOB_LINE, job->getCppFile(), duration, preProcDuration, compileDuration,
                       elapsed, preProcElapsed, compileElapsed, cacheHit,
                       job->getAssignedAgent().getHostname(), attemptsText, statusText);
    }
    // Guarded against zero compiles: 3 hits out of 4 compiles gives 75.0, and 0 compiles gives 0.0
    // instead of a division by zero.
    const double ratio = compiles == 0 ? 0.0 : 100.0 * cacheHits / compiles;
    QUARN_LOG_INFO(Texts::SUMMARY_TOTALS_COMPILES, compiles, cacheHits, ratio);
    QUARN_LOG_INFO(Texts::SUMMARY_TOTALS_ROADS, roads.builtByCluster, roads.servedFromCache,
                   roads.builtHereAfterFailure);
    QUARN_LOG_INFO(Texts::SUMMARY_TOTALS_TIMES, compileTotal, preProcTotal, retries);
    if (!connected)
        QUARN_LOG_WARNING(Texts::SUMMARY_NO_AGENT);
    if (!clusterUsable)
        QUARN_LOG_WARNING(Texts::SUMMARY_NO_CLUSTER);
}

namespace
{
// A pool needs at least one thread and no more at rest than at most; the
// capacities given back are the pool's, `threadsPerPlace` times as many
// threads at most.
std::unique_ptr<Poco::ThreadPool> createPool(const char* name, int& minCapacity, int& maxCapacity,
                                             int threadsPerPlace = 1)
{
    // Min 0 and max 0 become 1 and 1, and min 8 with max 4 becomes 4 and 4. With threadsPerPlace 2
    // the pool then holds up to 8 threads while maxCapacity still reports 4, and idle threads
    // above the minimum are stopped after 60 seconds.
    maxCapacity = std::max(1, maxCapacity);
    minCapacity = std::min(std::max(1, minCapacity), maxCapacity);
    return std::make_unique<Poco::ThreadPool>(name, minCapacity, maxCapacity * threadsPerPlace, 60);
}

// The pre-processing pool's threads for each pre-processing at once: the next
// source starts as soon as a task's work is done, while that task's thread is
// still on its way back to the pool.
constexpr int kPreProcessingThreadsPerPlace = 2;
} // namespace

std::unique_ptr<Poco::ThreadPool>
AgentClient::createJobSubmissionThreadPool(const Poco::Util::AbstractConfiguration& config, unsigned cores,
                                           bool connectedValue, unsigned clusterSlotsValue, int& minCapacity,
                                           int& maxCapacity)
{
    const int coreCount = static_cast<int>(cores);
    const int slots = static_cast<int>(clusterSlotsValue);
    // Defaults when the configuration sets none: with an agent, min is the larger of cores and
    // cluster slots, and max is the larger of twice the slots and three times the cores; without
    // one, min is the cores and max twice the cores. So 8 cores with 20 slots gives 20 and 40, and
    // 8 cores alone gives 8 and 16.
    minCapacity = Utils::getConfigInt(config, Texts::KEY_SUBMISSION_MIN_CAPACITY,
                                      connectedValue ? std::max(coreCount, slots) : coreCount);
    maxCapacity = Utils::getConfigInt(config, Texts::KEY_SUBMISSION_MAX_CAPACITY,
                                      connectedValue ? std::max(2 * slots, 3 * coreCount) : 2 * coreCount);
    std::unique_ptr<Poco::ThreadPool> pool =
        createPool(Texts::SUBMISSION_POOL_NAME, minCapacity, maxCapacity);
    QUARN_LOG_DEBUG(Texts::SUBMISSION_POOL_CAPACITY, minCapacity, maxCapacity);
    return pool;
}

std::unique_ptr<Poco::ThreadPool>
AgentClient::createPreProcessingThreadPool(const Poco::Util::AbstractConfiguration& config, unsigned cores,
                                           bool connectedValue, unsigned localSlotsValue, int& minCapacity,
                                           int& maxCapacity)
{
    // One pre-processing per slot: each holds its slot of the agent while it
    // runs, and more at once only share the same cores, so that every report
    // (and the compile or cache hit it lets start) comes later.
    const int base = static_cast<int>(connectedValue ? localSlotsValue : cores);
    // Min and max default to the same value: 6 local slots give 6 and 6, and a pool of up to 12
    // threads.
    minCapacity = Utils::getConfigInt(config, Texts::KEY_PRE_PROCESSING_MIN_CAPACITY, base);
    maxCapacity = Utils::getConfigInt(config, Texts::KEY_PRE_PROCESSING_MAX_CAPACITY, base);
    std::unique_ptr<Poco::ThreadPool> pool =
        createPool(Texts::PRE_PROCESSING_POOL_NAME, minCapacity, maxCapacity, kPreProcessingThreadsPerPlace);
    QUARN_LOG_DEBUG(Texts::PRE_PROCESSING_POOL_CAPACITY, minCapacity, maxCapacity);
    return pool;
}

void AgentClient::cancelBuildJobs(const Utils::Build::BuildJobMap& jobs)
{
    // Every active item of every job receives the Interrupt event, but only the first active item
    // of each job is logged, so each job with any active item writes one line.
    for (const auto& entry : jobs)
    {
        bool logged = false;
        Utils::Build::visitJobItems(*entry.second,
                                    [&logged, &entry](const Utils::Build::BuildJobItemPtr& item)
                                    {
                                        if (!isActive(item))
                                            return;
                                        if (!logged)
                                            QUARN_LOG_INFO(Texts::CANCELLING_JOB_ITEM, item->getName());
                                        logged = true;
                                        Utils::Build::JobItemState::apply(
                                            *item, entry.second.get(), Utils::Build::JobItemEvent::Interrupt);
                                    });
    }
}

void AgentClient::closeBuildJobSockets(const Utils::Build::BuildJobMap& jobs)
{
    // Only jobs that hold a job connection at this moment have a socket to close.
    for (const auto& entry : jobs)
        if (std::shared_ptr<Utils::MsgStreamSocket> socket = entry.second->getJobConnection())
        {
            QUARN_LOG_DEBUG(Texts::CANCELLATION_CLOSING_JOB_SOCKET, entry.second->getCppFile());
            Utils::closeSocket(*socket->getSocket());
        }
}

int AgentClient::runBuild(const ClExeArgs& arguments, const std::string& currentDirectory)
{
    using namespace Utils::Build;
    // Every per-run flag and counter is reset first, so no value from an earlier run of this
    // client carries over.
    running = true;
    // cancel() waits on this event, so it is cleared before the run; only releaseRun sets it.
    jobLoopFinished.reset();
    agentLost = false;
    sessionUnreachable = false;
    agentNotTheServices = false;
    clusterUse.reset();
    // Progress is noted at the start, so the no-progress limit counts from this run.
    noteProgress();
    connected = false;
    clusterUsable = false;
    clusterSlots = 0;
    localSlots = 0;
    int result = 0;
    Builder& builder = Builder::instance();
    try
    {
        QUARN_LOG_INFO(Texts::INVOKED_FROM,
                       Platform::getProcessImageFileName(Platform::getParentProcessId()));

        Utils::EnvironmentVarsManager processEnvironment;
        processEnvironment.loadProcessEnvironment();
        const Utils::EnvironmentVars environment(processEnvironment.getEnvironmentVars());

        const Toolset toolset = detectBuildEnvironment(environment);

        // Without the agent's build environment the jobs are built here, in the
        // work directory the agent's configuration names.
        connected = connect() && getBuildEnvironment(toolset);
        // If the agent is connected but the session folder has a problem, the agent is left and
        // every source builds here. If no agent is connected at all, there is no agent account and
        // the agent's temporary work path is used.
        if (connected && !builder.getSessionFolderProblem().empty())
            leaveAgentThatCannotReachSession();
        else if (!connected)
        {
            builder.setAgentAccount(std::nullopt);
            builder.setWorkPath(getAgentTemporaryWorkPath());
        }

        const std::vector<std::string> sourceFiles = arguments.getSourceFiles();
        const std::string trackerDirectory = environment.get(Texts::ENV_TRACKER_INTERMEDIATE, "");
        // Tracker log files are ensured only when the build tool sets its intermediate directory
        // variable.
        if (!trackerDirectory.empty())
            ensureTrackerTlogFiles(trackerDirectory, commandName);

        if (connected)
        {
            getClusterInfo();
            // An agent that went silent after its build environment is left at once.
            connected = !agentLost;
            // The cluster is usable only when the agent still answers and the scheduler reports it
            // online; the local slots are logged either way.
            clusterUsable = connected && getSchedulerInfo().isOnline();
            if (clusterUsable)
                QUARN_LOG_DEBUG(Texts::CLUSTER_SLOTS, clusterSlots);
            else
                QUARN_LOG_WARNING(Texts::CLUSTER_OFFLINE);
            QUARN_LOG_DEBUG(Texts::LOCAL_SLOTS, localSlots);
        }
        else if (!sessionUnreachable && !agentNotTheServices)
        {
            QUARN_LOG_WARNING(Texts::NO_LOCAL_AGENT);
        }
        const unsigned cores = Platform::getUsableProcessors();
        QUARN_LOG_DEBUG(Texts::LOGICAL_CORES, cores);
        createPools(cores);

        const BuildEnvironmentPtr buildEnvironment =
            builder.getBuildEnvironmentManager()->getBuildEnvironment(toolset);
        // Without a matching build environment, no job is created and the run ends with result 1.
        if (!buildEnvironment)
        {
            const std::string reason =
                Poco::format(std::string(Texts::NO_BUILD_ENVIRONMENT), toolset.visualStudioVersion,
                             toolset.targetArchitecture, toolset.vcToolsVersion, toolset.windowsSDKVersion);
            QUARN_LOG_ERROR("%s", reason);
            // MSBuild shows the user only what comes on standard output.
            CompilerOutput::echo(CompilerOutput::errorLine(Texts::APP_NAME, reason));
            result = 1;
        }
        else
        {
            // The options of CL and _CL_ are the job's own: they reach every
            // compile and the cache key, and no compile reads them again.
            const std::vector<std::string> options = ClExeArgs::withEnvironmentOptions(
                arguments.getOptions(), environment.get(Utils::Build::Texts::ENV_CL_OPTIONS_BEFORE, ""),
                environment.get(Utils::Build::Texts::ENV_CL_OPTIONS_AFTER, ""));
            // A precompiled header is made and used here, where the build's files are.
            const bool local = !connected || usesPrecompiledHeader(options);
            // Local builds compile each source directly; with an agent, each job is pre-processed
            // first and then submitted.
            const int buildType = local ? BuildJob::COMPILE_SOURCE : BuildJob::PRE_PROCESS_AND_COMPILE;
            BuildJobMap preProcessingMap;
            BuildJobMap submissionMap;
            std::vector<BuildJobPtr> inOrder;
            for (const std::string& sourceFile : sourceFiles)
            {
                const std::string parentImage =
                    Platform::getProcessImageFileName(Platform::getParentProcessId());
                BuildJobPtr job = builder.createBuildJob(buildType, sourceFile, options, currentDirectory,
                                                         toolset, parentImage);
                {
                    // buildJobs is shared with cancel() and adoptBuildJob, so it changes only
                    // under resourceMutex, while the two starting maps belong to this thread
                    // alone.
                    Poco::Mutex::ScopedLock lock(resourceMutex);
                    addBuildJobToMap(buildJobs, job);
                }
                builder.addBuildJob(job);
                inOrder.push_back(job);
                // Each job enters exactly one starting map according to its build type, and
                // inOrder keeps the sources' order for compileInOrder.
                addBuildJobToMap(
                    buildType == BuildJob::PRE_PROCESS_AND_COMPILE ? preProcessingMap : submissionMap, job);
            }
            // Each source that creates a precompiled header writes the same
            // file: they compile one after the other, in the response file's order.
            if (createsPrecompiledHeader(options))
                compileInOrder(buildEnvironment, inOrder);
            else
                runJobLoop(buildEnvironment, preProcessingMap, submissionMap);

            // Checked after the loop: a cancellation cancels every job, closes the jobs' sockets
            // and fails the run; otherwise the summary is logged.
            if (cancelled)
            {
                Poco::Mutex::ScopedLock lock(resourceMutex);
                cancelBuildJobs(buildJobs);
                closeBuildJobSockets(buildJobs);
                // The build tool must never take a cancelled build for a success.
                result = 1;
            }
            else
            {
                logBuildSummary();
            }
            QUARN_LOG_DEBUG(Texts::FINISHING_LOOP);
        }
    }
    catch (...)
    {
        releaseRun();
        throw;
    }
    releaseRun();
    // The session folder is removed only on a normal return, after every pool has been joined.
    removeSessionFolder();
    return result;
}

void AgentClient::leaveAgentThatCannotReachSession()
{
    // Every job would fail on the agent: the build says so once, before its
    // first source, and compiles every source here.
    Builder& builder = Builder::instance();
    QUARN_LOG_WARNING(Texts::SESSION_UNREACHABLE, builder.getSessionFolderPath(),
                      builder.getSessionFolderProblem());
    // This flag keeps runBuild from warning about a missing agent and keeps the summary from
    // warning again.
    sessionUnreachable = true;
    connected = false;
    closeMainSocket();
    // The compiles here need a folder for their work files.
    builder.keepSessionWithoutAgent(Poco::Path::temp());
}

void AgentClient::removeSessionFolder()
{
    const std::string session = Builder::instance().getBuildSessionUuid();
    const std::string workPath = Builder::instance().getWorkPath();
    // Nothing is removed without a work path, and a session that is not UUID text never names the
    // folder that is removed.
    if (workPath.empty() || !Utils::Build::isUuidText(session))
        return;
    const std::string folder = Utils::Build::getSubDirectoryPath(workPath, session);
    // The agent may still write the session's environment file while a job it was
    // cancelling winds down: a file that appears while the folder is removed
    // fails that removal, and the next takes it.
    const int attempts = 3;
    for (int attempt = 1; attempt <= attempts; ++attempt)
    {
        try
        {
            Poco::File directory(folder);
            // A missing folder, or a link in its place, ends the attempts without an error, and
            // the link is left alone.
            if (!directory.exists() || directory.isLink())
                return;
            directory.remove(true);
            QUARN_LOG_DEBUG(Texts::SESSION_FOLDER_REMOVED, folder);
            return;
        }
        catch (const Poco::Exception& e)
        {
            // Only the third failure is logged; earlier failures simply retry at once.
            if (attempt == attempts)
                QUARN_LOG_WARNING(Texts::SESSION_FOLDER_NOT_REMOVED, folder, e.displayText());
        }
    }
}

void AgentClient::createPools(unsigned cores)
{
    // Either flag counts as having an agent, in which case pool sizes follow slots rather than
    // cores.
    const bool withAgent = connected || clusterUsable;
    Poco::Mutex::ScopedLock lock(resourceMutex);
    // Each pool is created only when absent; releaseRun takes them away, so every run builds its
    // own.
    if (!submissionThreadPool)
        submissionThreadPool = createJobSubmissionThreadPool(config, cores, withAgent, clusterSlots,
                                                             submissionMinCapacity, submissionMaxCapacity);
    if (!preProcessingTaskManager)
    {
        preProcessingThreadPool = createPreProcessingThreadPool(
            config, cores, withAgent, localSlots, preProcessingMinCapacity, preProcessingMaxCapacity);
        preProcessingTaskManager = std::make_unique<Poco::TaskManager>(*preProcessingThreadPool);
        // The shared text buffers are bounded by a figure derived from the pre-processing pool's
        // max capacity.
        TextBuffers::shared().setMostInUse(TextBuffers::mostInUseFor(preProcessingMaxCapacity));
    }
}

void AgentClient::releaseRun()
{
    Builder::instance().clearBuildJobs();
    // The pools are moved out under the lock and joined outside it, so joining never holds
    // resourceMutex, which adoptBuildJob and cancel() take.
    std::unique_ptr<Poco::TaskManager> taskManager;
    std::unique_ptr<Poco::ThreadPool> preProcessingPool;
    std::unique_ptr<Poco::ThreadPool> pool;
    {
        Poco::Mutex::ScopedLock lock(resourceMutex);
        taskManager = std::move(preProcessingTaskManager);
        preProcessingPool = std::move(preProcessingThreadPool);
        pool = std::move(submissionThreadPool);
    }
    // The task manager goes first, then its thread pool, then the submission pool: the manager
    // runs its tasks on the pre-processing pool, so that pool must outlive it.
    if (taskManager)
        taskManager->joinAll();
    taskManager.reset();
    // Every task has ended, or never ran when cancelled before its start.
    preProcessingsRunning = 0;
    if (preProcessingPool)
        preProcessingPool->joinAll();
    preProcessingPool.reset();
    if (pool)
        pool->joinAll();
    pool.reset();
    // The runnables are destroyed only after the submission pool has joined, because the pool ran
    // them by reference.
    runnables.clear();
    {
        Poco::Mutex::ScopedLock lock(resourceMutex);
        clearBuildJobMap(buildJobs);
    }
    closeMainSocket();
    QUARN_LOG_DEBUG(Texts::FINISHED_LOOP);
    // `running` is cleared before the event is set, so a cancel() that wakes on the event finds
    // the run over.
    running = false;
    jobLoopFinished.set();
}

void AgentClient::dropCancelledJobs(Utils::Build::BuildJobMap& jobs)
{
    using namespace Utils::Build;
    // Each item gets Interrupt and then CancelEnded, because no thread is running it that would
    // end the cancellation. The map is then emptied so the loop never starts these jobs.
    for (const auto& entry : jobs)
        Utils::Build::visitJobItems(
            *entry.second,
            [&entry](const BuildJobItemPtr& item)
            {
                JobItemState::apply(*item, entry.second.get(), JobItemEvent::Interrupt);
                JobItemState::apply(*item, entry.second.get(), JobItemEvent::CancelEnded);
            });
    jobs.clear();
}

void AgentClient::runJobLoop(const Utils::Build::BuildEnvironmentPtr& environment,
                             Utils::Build::BuildJobMap& preProcessingMap,
                             Utils::Build::BuildJobMap& submissionMap)
{
    // One timestamp serves both the progress log and the pool-full messages, so together they log
    // at most once per five seconds.
    Poco::Timestamp lastLogTime;
    Poco::Timestamp lastCheck;
    bool cancelHandled = false;
    Builder& builder = Builder::instance();
    for (;;)
    {
        // The agent is checked only while connected and not cancelled, and at most once every
        // AGENT_CHECK_SECONDS.
        if (connected && !cancelled)
            checkAgentEvery(lastCheck);
        // Without its agent a job needs no pre-processing here: its worker compiles the source.
        if (agentLost)
            moveJobs(preProcessingMap, submissionMap);
        // Pre-processing starts only with an agent and while fewer tasks run than the pool's max
        // capacity; a job moves to the submission map once its task starts.
        if (connected && !cancelled && !preProcessingMap.empty() &&
            preProcessingsRunning < preProcessingMaxCapacity)
            startPreProcessing(environment, preProcessingMap, submissionMap, lastLogTime);
        if (!cancelled && !submissionMap.empty())
            startSubmissions(environment, submissionMap, lastLogTime);
        if (cancelled)
        {
            // Jobs that never started are cancelled outright.
            dropCancelledJobs(preProcessingMap);
            dropCancelledJobs(submissionMap);
        }
        // A worker counts until its run has returned; its thread is idle
        // moments later, and releaseRun joins the pool.
        if (preProcessingMap.empty() && submissionMap.empty() && preProcessingTaskManager->count() == 0 &&
            workersRunning == 0 && !builder.hasActiveBuildJobs())
            break;
        if (fiveSecondsPassed(lastLogTime))
            logProgress();
        // The shared jobs are cancelled here once per run; items that cancel() already moved out
        // of Pending or Running are skipped by cancelBuildJobs.
        if (cancelled && !cancelHandled)
        {
            Poco::Mutex::ScopedLock lock(resourceMutex);
            cancelBuildJobs(buildJobs);
            cancelHandled = true;
        }
        // Waits up to JOB_LOOP_WAIT_MILLISECONDS, or until a worker's end or cancel() sets the
        // event, so the loop still checks the agent and logs progress when nothing else happens.
        jobLoopWake.tryWait(JOB_LOOP_WAIT_MILLISECONDS);
    }
}

void AgentClient::wakeJobLoop()
{
    // Static and guarded by instanceMutex, so end callbacks can wake the loop without holding a
    // client pointer; with no client registered it does nothing.
    Poco::FastMutex::ScopedLock lock(instanceMutex);
    if (clientInstance != nullptr)
        clientInstance->jobLoopWake.set();
}

void AgentClient::compileInOrder(const Utils::Build::BuildEnvironmentPtr& environment,
                                 const std::vector<Utils::Build::BuildJobPtr>& jobs)
{
    for (const Utils::Build::BuildJobPtr& job : jobs)
    {
        if (cancelled)
            break;
        // Each job runs on this thread, one at a time, with false where startSubmissions passes
        // `connected`, so the compile runs as it would without an agent.
        SubmitJobRunnable(false, job, environment).run();
    }
    // The jobs not reached are cancelled here, because no loop is running to do it.
    if (cancelled)
    {
        Poco::Mutex::ScopedLock lock(resourceMutex);
        cancelBuildJobs(buildJobs);
    }
}

void AgentClient::checkAgentEvery(Poco::Timestamp& lastCheck)
{
    // Once the agent is lost it is never checked again in this run; otherwise it is checked at
    // most once every AGENT_CHECK_SECONDS.
    if (agentLost || !lastCheck.isElapsed(AGENT_CHECK_SECONDS * Poco::Timestamp::resolution()))
        return;
    checkAgent();
    lastCheck.update();
}

void AgentClient::moveJobs(Utils::Build::BuildJobMap& from, Utils::Build::BuildJobMap& to)
{
    for (const auto& entry : from)
        addBuildJobToMap(to, entry.second);
    from.clear();
}

void AgentClient::noteProgress()
{
    // Stored as microseconds since the epoch in an atomic, read by makesNoProgressSince from other
    // threads.
    lastProgress = Poco::Timestamp().epochMicroseconds();
}

bool AgentClient::makesNoProgressSince(const Poco::Timestamp& lastSign) const
{
    // The later of the run's last progress and the caller's own last sign counts. With
    // noProgressSeconds at 120, a job whose sign came 30 seconds ago is not stalled, even if the
    // run last progressed 200 seconds ago.
    const Poco::Timestamp::TimeVal since = std::max(lastProgress.load(), lastSign.epochMicroseconds());
    return Poco::Timestamp().epochMicroseconds() - since >=
           static_cast<Poco::Timestamp::TimeVal>(noProgressSeconds) * Poco::Timestamp::resolution();
}

void AgentClient::adoptBuildJob(const Utils::Build::BuildJobPtr& job)
{
    Poco::Mutex::ScopedLock lock(resourceMutex);
    // A job adopted after cancel() has marked the others is cancelled on arrival under the same
    // lock, so none escapes the cancellation.
    addBuildJobToMap(buildJobs, job);
    if (cancelled)
        cancelBuildJobs({{getBuildJobKey(*job), job}});
}

void AgentClient::startPreProcessing(const Utils::Build::BuildEnvironmentPtr& environment,
                                     Utils::Build::BuildJobMap& preProcessingMap,
                                     Utils::Build::BuildJobMap& submissionMap, Poco::Timestamp& lastLogTime)
{
    Poco::TaskManager& taskManager = *preProcessingTaskManager;
    for (auto position = preProcessingMap.begin(); position != preProcessingMap.end() && !cancelled;)
    {
        if (preProcessingsRunning >= preProcessingMaxCapacity)
        {
            if (fiveSecondsPassed(lastLogTime))
                QUARN_LOG_DEBUG(Texts::MAX_PRE_PROCESSING_JOBS);
            return;
        }
        const Utils::Build::BuildJobPtr job = position->second;
        // Each attempt gets a fresh auto-reset event, which is cleared again if the task cannot
        // start.
        job->setJobEvent(std::make_shared<Poco::Event>(Poco::Event::EVENT_AUTORESET));
        auto* task = new BuildPreProcTask(connected, agentAddress, agentPort, environment, job);
        // Counted before it starts, so that the bound holds while it runs.
        ++preProcessingsRunning;
        // The callback runs when the task ends; releaseRun still sets the count to 0 after
        // joining, in case a task never ran.
        task->whenEnded([this] { --preProcessingsRunning; });
        try
        {
            taskManager.start(task);
        }
        catch (const Poco::NoThreadAvailableException&)
        {
            // Tried again in a later pass (the task manager let the task go).
            --preProcessingsRunning;
            job->setJobEvent(nullptr);
            return;
        }
        QUARN_LOG_DEBUG(Texts::STARTING_PRE_PROCESSING, job->getCppFile(), taskManager.count());
        // The job moves to the submission map as soon as its task starts, and
        // eraseBuildJobMapEntry advances the iterator.
        addBuildJobToMap(submissionMap, job);
        Utils::Build::eraseBuildJobMapEntry(preProcessingMap, position);
    }
}

void AgentClient::startSubmissions(const Utils::Build::BuildEnvironmentPtr& environment,
                                   Utils::Build::BuildJobMap& submissionMap, Poco::Timestamp& lastLogTime)
{
    Poco::ThreadPool& pool = *submissionThreadPool;
    // A full pool ends the pass before the map is walked, and the same check before each job stops
    // the pass once the last thread is taken.
    if (pool.used() >= pool.capacity())
    {
        if (fiveSecondsPassed(lastLogTime))
            QUARN_LOG_DEBUG(Texts::MAX_JOBS_SUBMITTED);
        return;
    }
    for (auto position = submissionMap.begin(); position != submissionMap.end() && !cancelled;)
    {
        if (pool.used() >= pool.capacity())
        {
            if (fiveSecondsPassed(lastLogTime))
                QUARN_LOG_DEBUG(Texts::MAX_COMPILE_JOBS_SUBMITTED);
            return;
        }
        const Utils::Build::BuildJobPtr job = position->second;
        const std::string source = job->getCppFile();
        QUARN_LOG_DEBUG(Texts::STARTING_JOB_THREAD, source, pool.used() + 1);
        // The runnable is kept in `runnables` because the pool only runs it by reference, and it
        // stays there until releaseRun has joined the pool.
        auto runnable = std::make_unique<SubmitJobRunnable>(connected, job, environment);
        // Counted before it starts, so that the loop never ends while it runs.
        ++workersRunning;
        // The end callback lowers the count and wakes the loop at once, so the next job starts
        // without waiting out the loop's period.
        runnable->whenFinished(
            [this]
            {
                --workersRunning;
                wakeJobLoop();
            });
        try
        {
            // The thread is named after its source.
            pool.start(*runnable, Texts::JOB_THREAD_PREFIX + source);
        }
        catch (const Poco::NoThreadAvailableException&)
        {
            // When the pool is full, the count is undone and the job stays in the map for a later
            // pass; the runnable that never started is destroyed here.
            --workersRunning;
            QUARN_LOG_DEBUG(Texts::JOB_THREAD_POOL_FULL, source);
            return;
        }
        runnables.push_back(std::move(runnable));
        Utils::Build::eraseBuildJobMapEntry(submissionMap, position);
    }
}

void AgentClient::cancel()
{
    {
        // The agent hears of the cancellation before any connection of the run
        // is closed, so it never takes a closed job connection for a lost hook.
        Poco::Mutex::ScopedLock lock(resourceMutex);
        cancelled = true;
        // Marked first: a result that the agent sends for a job it cancelled
        // finds the job's items Cancelling and is dropped, never echoed.
        cancelBuildJobs(buildJobs);
        // The agent is told only while the main socket is open.
        if (mainSocket)
            sendBuildSessionCancel(*mainSocket);
    }
    // The job loop sees the flag within a pass, cancels the jobs and ends the run.
    wakeJobLoop();
    // Returns at once when no run is active, or when the loop finishes within
    // CANCEL_WAIT_MILLISECONDS. Otherwise the run is forced to end by closing the main and job
    // sockets and cancelling the pre-processing tasks.
    if (!running || jobLoopFinished.tryWait(CANCEL_WAIT_MILLISECONDS))
        return;
    QUARN_LOG_DEBUG(Texts::CANCELLATION_NON_GRACEFUL);
    Poco::Mutex::ScopedLock lock(resourceMutex);
    if (mainSocket)
    {
        QUARN_LOG_DEBUG(Texts::CANCELLATION_CLOSING_MAIN_SOCKET);
        Utils::closeSocket(*mainSocket->getSocket());
    }
    closeBuildJobSockets(buildJobs);
    if (preProcessingTaskManager)
    {
        QUARN_LOG_DEBUG(Texts::CANCELLATION_CANCELLING_TASKS);
        // cancelAll asks every task to stop; each task has to notice the request itself, and
        // releaseRun still joins them.
        preProcessingTaskManager->cancelAll();
    }
}
} // namespace Quarn::Hook
