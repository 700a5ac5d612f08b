#pragma once

// Builds one compile item of a job on this machine: finds the item's build
// environment, removes a stale object file, serves the item from this agent's
// cache (see Step) or runs cl.exe (again while the compiler reports that it could not open
// its source for want of permission, up to 10 compilations), adds a successful
// compilation to the cache and records every outcome in the item. A job of
// this agent's own hook is compiled from a private copy of its input
// (PrivateCompileCopy), whose object is filed before a copy of it is written
// where the hook takes it; the object of another agent's job stays at the
// item's output path. At the end it frees the item's build slot
// (Builder::compileEnded) and wakes the Builder's waiters.

#include "agent/CompileCacheKey.h"
#include "agent/PrivateCompileCopy.h"
#include "utils/Build/BuildEnvironment.h"
#include "utils/Build/BuildJob.h"
#include "utils/Build/CompileStep.h"

#include <Poco/Task.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Quarn::Agent
{
class Builder;

class BuilderTask : public Poco::Task
{
public:
    // What the task does with its item.
    enum class Step
    {
        Build,      // serves it from the cache, else compiles it (in a build slot)
        LookUpOnly, // serves it from the cache (no build slot); on a miss the item
                    // becomes Pending again, to be compiled in a slot
        CompileOnly // compiles it (in a build slot): its look-up missed already
    };

    // Takes the two troubleshooting pauses the Builder read at its start.
    BuilderTask(Builder& builder, const Utils::Build::BuildJobPtr& job,
                const Utils::Build::BuildJobItemPtr& item, Step stepToDo = Step::Build);

    // True when the item can be served from this agent's cache: the cache is
    // enabled and the item is a compile item whose two hashes key it.
    static bool canLookUp(const Utils::Build::BuildJobItemPtr& item);
    ~BuilderTask() override;

    void runTask() override;

    virtual void removeExistingOutputFile();
    // Removes the file at `path`: below the work path, where any folder may be
    // a member's, reached with no link followed (a link at the name goes
    // itself); elsewhere by its path.
    void removeFileOfJob(const std::string& path) const;
    // True on a cache hit that was copied to the item's output path.
    virtual bool lookupCache(bool useItemWorkingDir);
    // Runs cl.exe once for the item and records the outcome in it; always false.
    virtual bool compile(bool useItemWorkingDir, const Utils::Build::BuildEnvironmentPtr& environment);
    virtual bool hasC1083PermissionDenied();
    virtual std::string prepareWorkingDirectory(bool useItemWorkingDir);

private:
    void build();
    // A job of another agent writes in a folder of its own below its session's,
    // which goes with everything in it when the job ends: its object path moves
    // there once.
    void placeInJobFolder();
    void compileUntilDone(const Utils::Build::BuildEnvironmentPtr& environment);
    // A compile of a pre-processed input of this agent's own hook reads a
    // private copy of it (PrivateCompileCopy), and its key is computed from
    // that copy. False when the copy could not be made: the item failed, and
    // its hook builds the source itself.
    bool compileFromPrivateCopy();
    // After a compile of a private copy succeeded and was filed: its object is
    // written where the hook takes it. False (logged, and said in the item's
    // output) when it could not be.
    bool giveObjectToHook();
    // The item was cancelled while its object was given to the hook: the copy
    // in the session folder is removed (the clean-up of the cancellation may
    // have come before it was there).
    void removeObjectGiven();
    // The bounds of the item's compile: confined wherever this machine can
    // confine, and always for another agent's job. Without a sandbox, this
    // agent's own job runs unconfined only when each of its options is one
    // that other agents' jobs may carry; otherwise the item fails (false), and
    // its hook builds the source itself.
    bool confineCompile(Utils::Build::CompileSettings& settings);
    // Records a compile that ran to its end in the item.
    void recordOutcome(const Utils::Build::CompileOutcome& outcome);
    // True (logged, and a remote agent's item marked Cancelled) when the item is
    // being cancelled.
    bool cancelled();
    // Files a compile that succeeded under the key computed here, and only
    // when its input is still the one hashed for it: a private copy, which
    // only this agent writes and was hashed as it was written, is not read
    // again.
    void addToCache();
    // The item's key as CompileCacheKey::keyForCompile computes it from its
    // input as it is now; `madeDigest`, this agent's own digest of that input
    // made a moment ago (a private copy's, PrivateCompileCopy::copyDigest),
    // stands in for reading it. Without a key computed here (another agent's
    // look-up sends no input) the carried key stays, for a look-up only, and
    // the result is incomplete.
    CacheKeyHashes keyFromInput(const std::string& madeDigest = std::string());
    // keyFromInput for the look-up before any compile: the digest of the input
    // that this agent made at the hook's progress report for this item, from
    // this input, stands in for reading it again (Builder::takeProgressDigest).
    // A compile from a private copy keys the copy anew, from the digest made
    // as it was written.
    CacheKeyHashes keyForLookUp();
    // After a compile that succeeded: the object becomes the agent's own copy
    // (ObjectFileCheck::adopt, bounded by the sandbox's bound of a file,
    // builder.compile_file_megabytes); anything else at its path is removed
    // and recorded in the item's output (false).
    bool adoptObject();
    // Whether the item's two hashes can key the cache.
    bool hasCacheKey() const;
    // After a missed look-up: the item waits, Pending, for a slot to be
    // compiled in, unless it is being cancelled (see cancelled()).
    void awaitCompile();
    void failItem(const std::string& output);
    // A compile for another agent that ended at a bound of its confinement is
    // no failure of the source: the item fails with
    // MsgBuildJobResult::ExitStatusBuildOnInitiatingAgent, so that its own agent
    // builds it, and no object of it stays.
    // `bound`: what the compile ended at (boundOf).
    void giveBack(int exitCode, const std::string& bound);
    // The sandbox's bound that a compile ended at, as the log and the hook's notice name it.
    std::string boundOf(int exitCode, const std::string& output) const;
    // A successful compile of a pre-processed input tells the hand-over costs
    // how fast this machine compiles.
    void noteCompileRate(double seconds);

    Builder& builder;
    Utils::Build::BuildJobPtr job;
    Utils::Build::BuildJobItemPtr item;
    Step taskStep = Step::Build;
    int sleepAfterSubmissionMillisecs = -1;
    int sleepWhenWaitingMillisecs = 50;
    // The last compile ran confined.
    bool confined = false;
    // The key this task computed from the item's input; nothing is filed without one.
    CacheKeyHashes keyComputedHere;
    // While an own hook's job compiles: the private copy it compiles.
    std::unique_ptr<PrivateCompileCopy> privateCopy;
};
} // namespace Quarn::Agent
