#pragma once

// One launched compiler run: its command, the file it works on, its owner, its
// merged standard output and standard error, its exit code, start time and
// duration. The output is drained while the child runs (by the platform
// launcher), so a child that writes more than a pipe holds never stalls; the
// reads here hand it over complete and in order.
//
// Only the first kOutputKeptBytes of the output are kept; the rest is read and
// counted (getOutputLeftOut). The child and whatever it starts in its process
// group end when the child ends, and when the thread that launched it or this
// process ends (the compilers never outlive their owner).
//
// One object belongs to the thread that polls its child, which launched it.

#include "platform/Process.h"

#include <Poco/DateTime.h>
#include <Poco/Timespan.h>

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Quarn::Utils::Build
{
class BuildProcessInfo
{
public:
    using Environment = std::map<std::string, std::string>;
    // What is kept of a compiler's output (1 MiB).
    static constexpr std::size_t kOutputKeptBytes = 1024 * 1024;

    // The child gets exactly the given environment, and runs confined when
    // rules are given (a child that cannot be confined is not started). Launch
    // failures pass as Poco::SystemException.
    BuildProcessInfo(const std::string& subjectPath, const std::string& command,
                     const std::vector<std::string>& arguments, const std::string& workingDirectory,
                     const Environment& environment, bool normalPriority, const void* owner,
                     const std::optional<Platform::ConfinementRules>& confinement = std::nullopt);
    // The child inherits this process's environment.
    BuildProcessInfo(const std::string& subjectPath, const std::string& command,
                     const std::vector<std::string>& arguments, const std::string& workingDirectory,
                     bool normalPriority, const void* owner,
                     const std::optional<Platform::ConfinementRules>& confinement = std::nullopt);
    BuildProcessInfo(const BuildProcessInfo&) = delete;
    BuildProcessInfo& operator=(const BuildProcessInfo&) = delete;
    // Does not stop a child that still runs.
    virtual ~BuildProcessInfo();

    // Blocks until the child ends, then reads the rest of its output; true for exit code 0.
    virtual bool waitForExit(std::string& output);
    // The exit code, -1 while the child runs; never blocks.
    virtual int tryWait();
    // As tryWait, after waiting up to the given time for the child's end (no
    // longer than until it ends).
    virtual int waitFor(long milliseconds);
    // Appends the output that arrived, and once the child has ended all the rest;
    // then as tryWait.
    virtual int poll(std::string& output);
    virtual std::string getOutput() const;
    // Bytes of output beyond kOutputKeptBytes, left out of the reads.
    virtual unsigned long long getOutputLeftOut() const;
    // Appends the output up to the end of the stream (blocks until every holder
    // of the pipe has closed it); returns the count of characters read.
    virtual size_t readOutput(std::string& output);
    virtual std::string getSubjectFileName() const;
    virtual std::string getSubjectDirectory() const;
    virtual std::string getCommand() const;
    virtual int getExitCode() const;
    // "Success" for exit code 0, otherwise "Failure" (also while it runs).
    virtual std::string getStatusText() const;
    virtual Poco::DateTime getStartTime() const;
    virtual Poco::Timespan getDuration() const;
    virtual const void* getOwner() const;
    // Kills the child (and what it started) when it still runs.
    virtual void kill();

private:
    void launch(const std::string& subjectPath, const std::vector<std::string>& arguments,
                const std::string& workingDirectory, const Environment* environment, bool normalPriority,
                const std::optional<Platform::ConfinementRules>& confinement);
    void observe(const std::optional<int>& exitCode);
    size_t append(const std::string& text, std::string& output);

    std::string subjectFileName;
    std::string subjectDirectory;
    const void* owner;
    std::string command;
    std::shared_ptr<Platform::ChildProcess> process;
    int exitCode = -1;
    std::string output;
    Poco::DateTime startTime;
    Poco::Timespan duration;
};
} // namespace Quarn::Utils::Build
