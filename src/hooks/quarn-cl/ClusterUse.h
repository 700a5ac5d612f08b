#pragma once

// What one build run made of the cluster, for its summary and its one notice:
// how many sources the cluster built, how many a cache served and how many
// were compiled here after their road through the cluster failed; and, once
// per run, that the cluster failed for a reason of this machine rather than of
// a source (a lost agent or connection, or a failure that the compile here
// does not reproduce), with the first such reason. Any thread.

#include <atomic>
#include <string>

namespace Quarn::Hook
{
class ClusterUse
{
public:
    struct Counts
    {
        unsigned builtByCluster = 0;
        unsigned servedFromCache = 0;
        unsigned builtHereAfterFailure = 0;
    };

    // A new run: no source counted, no notice given.
    void reset();
    // The source's result came through the cluster: built there, or from a cache.
    void builtThroughCluster(bool cacheHit);
    // The source was compiled here after its road through the cluster failed.
    void builtHereAfterFailure();
    // The first call of the run logs the notice (a warning, which the console
    // shows) naming the source and the reason; later calls do nothing.
    void machineFailed(const std::string& source, const std::string& reason);
    Counts counts() const;

    // The reason shown for a failure that the agent reported: the report's
    // first error line, else its first line that does not merely name the
    // source, cut to a readable length; without either, the exit code.
    static std::string reasonOf(const std::string& report, const std::string& sourceName, int exitCode);

private:
    std::atomic<unsigned> builtByCluster{0};
    std::atomic<unsigned> servedFromCache{0};
    std::atomic<unsigned> hereAfterFailure{0};
    std::atomic<bool> noticeGiven{false};
};
} // namespace Quarn::Hook
