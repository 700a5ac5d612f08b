/*
 * Launches one compiler child through the platform launcher and tracks it from the thread that
 * polls it. The two constructors differ only in whether an environment is passed; both go through
 * launch, which records the subject file's name and directory and the start time. The wait and
 * poll methods hand any exit code the child reports to observe, which sets exitCode and the
 * duration. Output read by any method is added both to the caller's string and to the member
 * output through append.
 */
#include "utils/Build/BuildProcessInfo.h"

#include <Poco/Path.h>

namespace Quarn::Utils::Build
{
BuildProcessInfo::BuildProcessInfo(const std::string& subjectPath, const std::string& commandValue,
                                   const std::vector<std::string>& arguments,
                                   const std::string& workingDirectory, const Environment& environment,
                                   bool normalPriority, const void* ownerValue,
                                   const std::optional<Platform::ConfinementRules>& confinement)
    : owner(ownerValue), command(commandValue)
{
    launch(subjectPath, arguments, workingDirectory, &environment, normalPriority, confinement);
}

BuildProcessInfo::BuildProcessInfo(const std::string& subjectPath, const std::string& commandValue,
                                   const std::vector<std::string>& arguments,
                                   const std::string& workingDirectory, bool normalPriority,
                                   const void* ownerValue,
                                   const std::optional<Platform::ConfinementRules>& confinement)
    : owner(ownerValue), command(commandValue)
{
    launch(subjectPath, arguments, workingDirectory, nullptr, normalPriority, confinement);
}

BuildProcessInfo::~BuildProcessInfo() = default;

void BuildProcessInfo::launch(const std::string& subjectPath, const std::vector<std::string>& arguments,
                              const std::string& workingDirectory, const Environment* environment,
                              bool normalPriority,
                              const std::optional<Platform::ConfinementRules>& confinement)
{
    Poco::Path subject(subjectPath);
    subjectFileName = subject.getFileName();
    // For /work/src/a.cpp the name is a.cpp and the directory is /work/src/. makeParent changes
    // subject in place, so the name is taken first.
    subjectDirectory = subject.makeParent().toString();
    Platform::ProcessOptions options;
    options.workingDirectory = workingDirectory;
    if (environment != nullptr)
        options.environment = *environment;
    options.priority =
        normalPriority ? Platform::PriorityClass::Normal : Platform::PriorityClass::BelowNormal;
    options.confinement = confinement;
    options.outputBound = kOutputKeptBytes;
    options.endGroupWithChild = true;
    options.endWithLauncher = true;
    // Taken just before launching, so the duration also counts the launch itself.
    startTime = Poco::DateTime();
    process = Platform::ChildProcess::launch(command, arguments, options);
}

void BuildProcessInfo::observe(const std::optional<int>& code)
{
    // No code means the child still runs: exitCode stays at -1 and the duration is left as it was.
    if (!code)
        return;
    exitCode = *code;
    duration = Poco::DateTime() - startTime;
}

size_t BuildProcessInfo::append(const std::string& text, std::string& target)
{
    target += text;
    output += text;
    return text.size();
}

bool BuildProcessInfo::waitForExit(std::string& text)
{
    observe(process->wait());
    // The rest of the output is read only after the end is seen, so it is whole.
    append(process->readToEnd(), text);
    output = text;
    return exitCode == 0;
}

int BuildProcessInfo::tryWait()
{
    observe(process->tryWait());
    return exitCode;
}

int BuildProcessInfo::waitFor(long milliseconds)
{
    observe(process->waitFor(milliseconds));
    return exitCode;
}

int BuildProcessInfo::poll(std::string& text)
{
    // Output that arrived is taken before asking whether the child ended. Once it has ended,
    // readToEnd collects what it wrote after that first read, so no part is missed.
    append(process->readAvailable(), text);
    const std::optional<int> code = process->tryWait();
    if (code)
        append(process->readToEnd(), text);
    observe(code);
    return exitCode;
}

std::string BuildProcessInfo::getOutput() const
{
    return output;
}

unsigned long long BuildProcessInfo::getOutputLeftOut() const
{
    return process->droppedOutputBytes();
}

size_t BuildProcessInfo::readOutput(std::string& text)
{
    return append(process->readToEnd(), text);
}

std::string BuildProcessInfo::getSubjectFileName() const
{
    return subjectFileName;
}

std::string BuildProcessInfo::getSubjectDirectory() const
{
    return subjectDirectory;
}

std::string BuildProcessInfo::getCommand() const
{
    return command;
}

int BuildProcessInfo::getExitCode() const
{
    return exitCode;
}

std::string BuildProcessInfo::getStatusText() const
{
    return exitCode == 0 ? "Success" : "Failure";
}

Poco::DateTime BuildProcessInfo::getStartTime() const
{
    return startTime;
}

Poco::Timespan BuildProcessInfo::getDuration() const
{
    return duration;
}

const void* BuildProcessInfo::getOwner() const
{
    return owner;
}

void BuildProcessInfo::kill()
{
    // exitCode -1 means no call here has yet seen the child end. A child already observed as ended
    // is not killed.
    if (process && exitCode == -1)
        process->kill();
}
} // namespace Quarn::Utils::Build
