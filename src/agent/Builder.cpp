// The Builder's construction, configuration, work directories, environment
// files, housekeeping timer and shutdown.

#include "agent/Builder.h"
#include "utils/LockOrder.h"

#include "agent/AgentTexts.h"
#include "agent/BuilderThreadRunnable.h"
#include "agent/QuarnApplication.h"
#include "agent/SchedulerClientStatus.h"
#include "agent/SessionFolderRecord.h"
#include "platform/AllocatorCaches.h"
#include "platform/ConfinedGroups.h"
#include "platform/OpenedFolder.h"
#include "platform/UsableProcessors.h"
#include "utils/Build/BuilderUtils.h"
#include "utils/Build/CompileStep.h"
#include "utils/Cache.h"
#include "utils/CacheOperation.h"
#include "utils/Config.h"
#include "utils/ConfigKeys.h"
#include "utils/EnvironmentVarsManager.h"
#include "utils/File.h"
#include "utils/LoggedPath.h"
#include "utils/Logging.h"
#include "utils/PeerText.h"
#include "utils/RankedMutex.h"

#include <Poco/Bugcheck.h>
#include <Poco/Glob.h>
#include <Poco/Path.h>
#include <Poco/Stopwatch.h>
#include <Poco/String.h>
#include <Poco/TaskManager.h>
#include <Poco/Thread.h>
#include <Poco/ThreadPool.h>
#include <Poco/Util/Application.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

namespace Quarn::Agent
{
using Utils::LockOrder;

using namespace Utils::Build;

namespace
{
// Set by the constructor and cleared by the destructor only while it still points at that Builder.
// Both instance and the destructor guard it with instanceMutex.
Builder* builderInstance = nullptr;
Utils::RankedMutex instanceMutex{Utils::LockOrder::BuilderInstance};

// The stopwatch counts microseconds, so 2500000 becomes 2.5 seconds.
double seconds(const Poco::Stopwatch& stopwatch)
{
    return static_cast<double>(stopwatch.elapsed()) / 1000000.0;
}
} // namespace

// The identifier and scheduler info are lambdas, so each call looks them up again instead of
// keeping a value read at construction.
BuilderContext BuilderContext::fromApplication()
{
    QuarnApplication& application = QuarnApplication::instance();
    BuilderContext context;
    context.thisAgent = [] { return QuarnApplication::instance().getAgentIdentifier(); };
    context.schedulerInfo = [] { return SchedulerClientStatus::instance().getLiveSchedulerInfo(); };
    context.applicationDirectory =
        Utils::getConfigString(application.config(), Texts::KEY_APPLICATION_DIR, "");
    context.logDirectory = application.getInstallPaths().getInstallDataLogsPath();
    context.workTempDirectory = application.getInstallPaths().getInstallDataWorkTempPath();
    return context;
}

Builder& Builder::instance()
{
    Utils::RankedMutex::ScopedLock lock(instanceMutex);
    if (builderInstance == nullptr)
        new Builder(QuarnApplication::instance().config(), BuilderContext::fromApplication());
    if (builderInstance == nullptr)
        Poco::Bugcheck::nullPointer("_pInstance", "Builder", __LINE__);
    return *builderInstance;
}

Builder::Builder(Poco::Util::AbstractConfiguration& configuration, BuilderContext builderContext)
    : config(&configuration, true), context(std::move(builderContext))
{
    readTroubleshootingPauses();
    // The slot count read here takes effect only at the resize further down, after the build
    // environments are loaded.
    const Poco::UInt32 slots = readNumberOfBuildSlots();
    builderInstance = this;
    initWorkDirectoryUuid();
    purgeOlderThanDays = Utils::getConfigInt(*config, Texts::KEY_PURGE_OLDER_THAN_DAYS, 5);
    const int inputMegabytes =
        Utils::getConfigInt(*config, Texts::KEY_HOOK_INPUT_MEGABYTES, Texts::HOOK_INPUT_MEGABYTES);
    // A bound of 0 or less would refuse every job: the default holds then.
    hookInputBytes =
        static_cast<unsigned long long>(inputMegabytes > 0 ? inputMegabytes : Texts::HOOK_INPUT_MEGABYTES)
        << 20;
    // This must come first: it sets the work path that the compile record is read from and creates
    // the remoteJobs object used just after.
    loadTemporaryWorkPath();
    endCompilesOfEarlierRuns();
    remoteJobs->removeSessionFoldersOfEarlierRuns();
    logConfinement();

    buildEnvironmentManager = std::make_shared<BuildEnvironmentManager>(context.applicationDirectory);
    // Without a usable vcvarsall the agent cannot build, and the process exits with status 1.
    if (!buildEnvironmentManager->checkGetVcvarsallBat())
        std::exit(1);
    preLoadBuildEnvironments();

    const unsigned cores = static_cast<unsigned>(Platform::getUsableProcessors());
    QUARN_LOG_INFO(Texts::LOGICAL_CORES, cores);
    buildSlots.resize(slots);
    QUARN_LOG_INFO(Texts::CONTRIBUTING_SLOTS, static_cast<unsigned>(buildSlots.count()));
    createTaskPool();

    // The dispatch thread starts only once the slots and the task pool exist.
    builderThread = std::make_unique<Poco::Thread>(Texts::THREAD_NAME);
    if (Utils::getConfigBool(*config, Texts::KEY_ELEVATE_THREADS, true))
        builderThread->setPriority(Poco::Thread::PRIO_HIGH);
    builderRunnable = std::make_unique<BuilderThreadRunnable>(*this);
    builderThread->start(*builderRunnable);

    timerStartInterval = Utils::getConfigInt(*config, Texts::KEY_TIMER_START, 3000);
    timerPeriodicInterval = Utils::getConfigInt(*config, Texts::KEY_TIMER_PERIODIC, 60000);
    housekeepingInterval = Utils::getConfigInt(*config, Texts::KEY_HOUSEKEEPING_INTERVAL, 300000);
    // Placing the last housekeeping one full interval in the past lets the first timer firing with
    // no jobs run it at once. Intervals are in milliseconds and Timestamp counts microseconds, so
    // 300000 ms becomes 300000000.
    lastHousekeeping = Poco::Timestamp() - Poco::Timestamp::TimeDiff(housekeepingInterval) * 1000;
    // The first firing comes after the start interval, 3000 ms by default, and later ones follow
    // at the periodic interval.
    timer = std::make_unique<Poco::Timer>(timerStartInterval, timerPeriodicInterval);
    timer->start(Poco::TimerCallback<Builder>(*this, &Builder::onTimer));
}

// The order matters. Stop wakes the dispatch thread so it can be joined, then tasks are cancelled
// and joined before their pool. Only after that are the job lists cleared under jobsLock and the
// global pointer released.
Builder::~Builder()
{
    stop();
    builderThread->join();
    taskManager->cancelAll();
    taskManager->joinAll();
    threadPool->joinAll();
    timer->stop();
    {
        Utils::RankedRWLock::WriteGuard guard(jobsLock);
        jobs.clear();
        jobConnections.clear();
        cancellationsToReport.clear();
        schedulerExchange.forgetAssignmentsNotTaken();
    }
    Utils::RankedMutex::ScopedLock lock(instanceMutex);
    if (builderInstance == this)
        builderInstance = nullptr;
}

// The members' current values serve as defaults, so an absent key leaves them unchanged.
void Builder::readTroubleshootingPauses()
{
    sleepAfterSubmissionMillisecs =
        Utils::getConfigInt(*config, Utils::ConfigKeys::kSleepAfterSubmission, sleepAfterSubmissionMillisecs);
    sleepWhenWaitingMillisecs =
        Utils::getConfigInt(*config, Texts::KEY_SLEEP_WHEN_WAITING, sleepWhenWaitingMillisecs);
}

void Builder::createTaskPool()
{
    const int cores = Platform::getUsableProcessors();
    // Defaults scale with usable processors: with 8 processors the pool runs between 16 and 32
    // threads. Idle threads above the minimum end after 60 seconds.
    const int minCapacity =
        Utils::getConfigInt(*config, Utils::ConfigKeys::kSubmissionMinCapacity, 2 * cores);
    const int maxCapacity =
        Utils::getConfigInt(*config, Utils::ConfigKeys::kSubmissionMaxCapacity, 4 * cores);
    QUARN_LOG_DEBUG(Texts::POOL_CAPACITY, minCapacity, maxCapacity);
    threadPool = std::make_unique<Poco::ThreadPool>(Texts::POOL_NAME, minCapacity, maxCapacity, 60);
    taskManager = std::make_unique<Poco::TaskManager>(*threadPool);
}

void Builder::preLoadBuildEnvironments()
{
    // The setting is upper-cased before it is compared. A value that matches neither constant
    // pre-loads nothing.
    const std::string preLoad =
        Poco::toUpper(Utils::getConfigString(*config, Texts::KEY_PRE_LOAD, Texts::PRE_LOAD_LATEST));
    if (preLoad == Texts::PRE_LOAD_ALL)
        buildEnvironmentManager->preLoadVCVars(false);
    else if (preLoad == Texts::PRE_LOAD_LATEST)
        buildEnvironmentManager->preLoadVCVars(true);
}

void Builder::stop()
{
    stopping = true;
    // The dispatch thread checks the flag before each wait.
    broadcastBuildJobsUpdated();
}

// Unlike the destructor, this neither joins nor cancels threads. It only stops dispatch and drops
// the job state under jobsLock.
void Builder::shutdown()
{
    stop();
    Utils::RankedRWLock::WriteGuard guard(jobsLock);
    jobs.clear();
    jobConnections.clear();
    cancellationsToReport.clear();
    schedulerExchange.forgetAssignmentsNotTaken();
}

// ---- Work directories and environment files -----------------------------------

void Builder::initWorkDirectoryUuid()
{
    // Made once per Builder. The work directory below is named after it.
    if (workDirectoryUuid.empty())
        workDirectoryUuid = createUuid();
}

void Builder::loadTemporaryWorkPath()
{
    // Defaults to the install's work temp path. The remoteJobs object gets a callback that wakes
    // the dispatch thread.
    temporaryWorkPath = toDirectoryPath(Utils::getConfigString(
        *config, Utils::ConfigKeys::kBuilderTemporaryWorkPath, context.workTempDirectory));
    ensurePathExists(temporaryWorkPath);
    remoteJobs =
        std::make_unique<RemoteJobs>(*config, temporaryWorkPath, [this] { broadcastBuildJobsUpdated(); });
}

std::shared_ptr<BuildEnvironmentManager> Builder::getBuildEnvironmentManager()
{
    return buildEnvironmentManager;
}

std::string Builder::getTemporaryWorkPath() const
{
    return temporaryWorkPath;
}

std::string Builder::makeOutputDirectory(const std::string& filePath)
{
    return createOutputPath(temporaryWorkPath, filePath);
}

std::string Builder::getWorkDirectoryUuid() const
{
    return workDirectoryUuid;
}

std::string Builder::makeWorkDirectory() const
{
    return getSubDirectoryPath(temporaryWorkPath, workDirectoryUuid);
}

Poco::Int32 Builder::getPurgeOlderThanDays() const
{
    return purgeOlderThanDays;
}

void Builder::writeEnvironmentFile(const BuildJobPtr& job,
                                   const std::map<std::string, std::string>& variables)
{
    // The job's session folder (a developer's, or the one made for another
    // agent's job) is reached from the work path with no link followed; a
    // folder that is not there is not made.
    const std::string work = toDirectoryPath(temporaryWorkPath);
    const std::string directory = getSubDirectoryPath(job->getBuildOutputPath(), job->getSessionUuid());
    // A directory outside the work path, or equal to it, returns without writing anything.
    if (directory.size() <= work.size() || directory.compare(0, work.size(), work) != 0)
        return;
    // With work "/tmp/w/" (7 characters) and directory "/tmp/w/s1/", the result is "s1": the work
    // prefix and the final separator are both dropped.
    const std::string relative = directory.substr(work.size(), directory.size() - work.size() - 1);
    Platform::OpenedFolder workFolder;
    Platform::OpenedFolder session;
    if (workFolder.open(work) != 0 || workFolder.openBelow(relative, false, session) != 0)
        return;
    // Written once, through a temporary name renamed over whatever is at the name.
    static std::mutex mutex;
    LockOrder lockOrder(LockOrder::Leaf);
    // One static mutex covers every job. The existence check and the write therefore happen
    // together, and two jobs of the same session write the file only once.
    std::lock_guard<std::mutex> lock(mutex);
    if (session.holdsRegularFile(Texts::ENVIRONMENT_FILE_NAME))
        return;
    const std::string text = Utils::EnvironmentVarsManager(variables).fileText();
    // Mode 0600 leaves the file readable and writable by its owner alone.
    if (session.replaceEntry(Texts::ENVIRONMENT_FILE_NAME, text, 0600) != 0)
        QUARN_LOG_ERROR(Texts::ENVIRONMENT_FILE_FAILED, directory + Texts::ENVIRONMENT_FILE_NAME);
}

// ---- Housekeeping ----------------------------------------------------------------

void Builder::onTimer(Poco::Timer& firing)
{
    if (stopping)
    {
        // An interval of 0 ends the periodic firing once the Builder is stopping.
        firing.restart(0);
        return;
    }
    try
    {
        // Housekeeping runs only when no job is in progress and a full interval has passed since
        // it last ran.
        if (getNumberOfBuildJobs() == 0 &&
            lastHousekeeping.elapsed() >= Poco::Timestamp::TimeDiff(housekeepingInterval) * 1000)
        {
            doHousekeeping();
            lastHousekeeping.update();
        }
        // Between builds, what the last one freed goes back to the system.
        if (getNumberOfBuildJobs() == 0)
            Platform::releaseFreeMemory();
    }
    catch (...)
    {
        // A failure is logged and the timer keeps firing. The text may hold a peer's input, and it
        // is marked as such.
        QUARN_LOG_CURRENT_EXCEPTION({Texts::TIMER_ERROR, Texts::TIMER_STD_ERROR, Texts::TIMER_UNKNOWN_ERROR,
                                     Utils::ExceptionTextOrigin::MayHoldPeerText});
    }
    // POCO's timer fires on at its period; an interval of 0 ends it.
    firing.restart(stopping ? 0 : timerPeriodicInterval);
}

void Builder::doHousekeeping()
{
    purgeOldLogFiles();
    purgeOldWorkDirectories();
    forgetPurgedPaths();
    // A stop requested during the purges skips the cache purge, which can take long.
    if (stopping)
        return;
    Utils::Cache::instance().cacheOperation(Utils::CacheOperation(Utils::CacheOperationPurgeToMaxSize),
                                            false);
}

void Builder::purgeOldLogFiles()
{
    Poco::Stopwatch stopwatch;
    stopwatch.start();
    QUARN_LOG_DEBUG(Texts::PURGING_LOGS);
    purgeOldFiles({Texts::HOOK_LOG_PATTERN, Texts::HOOK_RESPONSE_PATTERN});
    QUARN_LOG_DEBUG(Texts::PURGING_LOGS_DONE, seconds(stopwatch));
}

void Builder::purgeOldFiles(const std::vector<std::string>& patterns)
{
    // The log folder is the group's to write: its entries are reached from the
    // opened folder, each looked at and removed as itself.
    const std::string folderPath = Poco::Path::forDirectory(context.logDirectory).toString();
    Platform::OpenedFolder folder;
    std::vector<std::string> names;
    int error = folder.open(folderPath);
    if (error == 0)
        error = folder.listEntries(names);
    if (error != 0)
    {
        // A log folder that does not exist has nothing to purge and draws no warning.
        if (error != ENOENT)
            noteNotPurged(folderPath, std::strerror(error));
        return;
    }
    for (const std::string& name : names)
    {
        bool matches = false;
        for (const std::string& pattern : patterns)
            matches = matches || Poco::Glob(pattern).match(name);
        if (matches)
            purgeIfOld(folder, folderPath, name, false);
        // Checked after each entry so that shutdown is not held up by a long listing.
        if (stopping)
            return;
    }
}

void Builder::purgeOldWorkDirectories()
{
    Poco::Stopwatch stopwatch;
    stopwatch.start();
    QUARN_LOG_DEBUG(Texts::PURGING_WORK);
    // Every member of the group writes the work folder and whatever they made
    // in it: nothing there is reached by a path, so that a folder swapped for
    // a link below an old folder leads the removal nowhere.
    Platform::OpenedFolder work;
    std::vector<std::string> names;
    int error = work.open(temporaryWorkPath);
    if (error == 0)
        error = work.listEntries(names);
    if (error != 0 && error != ENOENT)
        noteNotPurged(temporaryWorkPath, std::strerror(error));
    for (const std::string& name : names)
    {
        if (stopping)
            break;
        // Recorded session folders are reported only when they were actually removed.
        if (purgeIfOld(work, temporaryWorkPath, name, true) && SessionFolderRecord::isRecordedName(name))
            remoteJobs->sessionFolderPurged(name);
    }
    QUARN_LOG_DEBUG(Texts::PURGING_WORK_DONE, seconds(stopwatch));
}

bool Builder::purgeIfOld(const Platform::OpenedFolder& folder, const std::string& folderPath,
                         const std::string& name, bool directory)
{
    const std::string path = folderPath + name;
    const Platform::FolderEntry entry = folder.lookAt(name);
    // Entries must be the expected kind and older than the limit. With purgeOlderThanDays 5 this
    // means at least 120 hours since the last modification.
    if (entry.error != 0 || (directory ? !entry.folder : !entry.regularFile) ||
        std::chrono::system_clock::now() - entry.modified < std::chrono::hours(24) * purgeOlderThanDays)
        return false;
    QUARN_LOG_DEBUG(directory ? Texts::PURGING_WORK_DIRECTORY : Texts::PURGING_LOG,
                    Utils::escapedPathForLog(path));
    const int error = directory ? folder.removeTree(name) : folder.removeEntry(name);
    // An entry that vanished in the meantime counts as purged.
    if (error != 0 && error != ENOENT)
    {
        noteNotPurged(path, std::strerror(error));
        return false;
    }
    LockOrder lockOrder(LockOrder::Leaf);
    Poco::FastMutex::ScopedLock lock(notPurgedLock);
    // A removed path leaves the not-purged set, so a later failure on the same path warns again.
    notPurged.erase(path);
    return true;
}

void Builder::noteNotPurged(const std::string& path, const std::string& reason)
{
    LockOrder lockOrder(LockOrder::Leaf);
    Poco::FastMutex::ScopedLock lock(notPurgedLock);
    // Only the first failure for a path is logged, which keeps repeated housekeeping from flooding
    // the log.
    if (notPurged.insert(path).second)
        QUARN_LOG_WARNING(Texts::NOT_PURGED, Utils::escapedPathForLog(path),
                          Utils::loggedExceptionText(reason, Utils::ExceptionTextOrigin::MayHoldPeerText));
}

void Builder::forgetPurgedPaths()
{
    LockOrder lockOrder(LockOrder::Leaf);
    Poco::FastMutex::ScopedLock lock(notPurgedLock);
    for (auto it = notPurged.begin(); it != notPurged.end();)
        it = Utils::fileExists(*it) ? std::next(it) : notPurged.erase(it);
}

void Builder::endCompilesOfEarlierRuns()
{
    const std::string record = temporaryWorkPath + Texts::COMPILE_GROUPS_FILE_NAME;
    bool foreign = false;
    // The return value counts the compiles from earlier runs that were ended. The flag reports a
    // record that is not this agent's own.
    const unsigned ended = Platform::ConfinedGroups::takeOver(record, &foreign);
    if (foreign)
        QUARN_LOG_WARNING(Texts::COMPILE_GROUPS_NOT_OWN, Utils::escapedPathForLog(record));
    if (ended > 0)
        QUARN_LOG_WARNING(Texts::EARLIER_COMPILES_ENDED, ended, record);
}
} // namespace Quarn::Agent
