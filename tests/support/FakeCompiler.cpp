/*
 * Sets up the fake cl.exe and talks to it through files next to its copy. <path>.control holds the
 * instructions, <path>.control.runs holds the run count, and <path>.calls holds one record set per
 * run. Every setter changes its field and rewrites the whole control file, so the next run sees
 * all the settings together. runs and calls only read what the fake wrote.
 */
#include "support/FakeCompiler.h"

#include "support/TempTree.h"

#include <Poco/File.h>
#include <Poco/NumberFormatter.h>
#include <Poco/Path.h>

#include <fstream>
#include <sstream>

namespace Quarn::TestSupport
{
namespace
{
// getline drops an empty last part, so text that ends in the separator gives no trailing empty
// entry, and empty text gives none.
std::vector<std::string> splitText(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator))
        parts.push_back(part);
    return parts;
}
} // namespace

FakeCompiler::FakeCompiler(const std::string& directory, const std::string& name)
{
    Poco::File(directory).createDirectories();
    path_ = Poco::Path(Poco::Path::forDirectory(directory), name).toString();
    control_ = path_ + ".control";
    recordDirectory_ = path_ + ".calls";
    // Leftovers from an earlier fake of the same name would inflate runs() and calls(). The
    // control file itself is rewritten below.
    for (const std::string& stale : {control_ + ".runs", recordDirectory_})
        if (Poco::File(stale).exists())
            Poco::File(stale).remove(true);
    // The fake is copied from the source tree, so QUARN_SOURCE_DIR must be defined when this is
    // built.
    Poco::File(std::string(QUARN_SOURCE_DIR) + "/tests/fakes/fake-cl.exe").copyTo(path_);
    Poco::File(path_).setExecutable(true);
    // Written at once, so a fake whose setters are never called runs as a plain successful
    // compiler.
    writeControl();
}

FakeCompiler& FakeCompiler::print(const std::string& line)
{
    prints_.push_back(line);
    writeControl();
    return *this;
}

FakeCompiler& FakeCompiler::exitWith(int code)
{
    exitCode_ = code;
    writeControl();
    return *this;
}

FakeCompiler& FakeCompiler::sleepFor(double seconds)
{
    sleepSeconds_ = seconds;
    writeControl();
    return *this;
}

FakeCompiler& FakeCompiler::holdUntilParentEnds()
{
    holdUntilParentEnds_ = true;
    writeControl();
    return *this;
}

FakeCompiler& FakeCompiler::omitOutputs()
{
    omitOutputs_ = true;
    writeControl();
    return *this;
}

FakeCompiler& FakeCompiler::onlyForFirstRuns(int runs)
{
    times_ = runs;
    writeControl();
    return *this;
}

FakeCompiler& FakeCompiler::reset()
{
    prints_.clear();
    exitCode_ = 0;
    sleepSeconds_ = 0;
    holdUntilParentEnds_ = false;
    omitOutputs_ = false;
    times_ = 0;
    writeControl();
    return *this;
}

void FakeCompiler::writeControl() const
{
    // trunc makes each call write the file from scratch, with the print lines in the order they
    // were added.
    std::ofstream out(control_, std::ios::binary | std::ios::trunc);
    for (const std::string& line : prints_)
        out << "print=" << line << "\n";
    out << "exit=" << exitCode_ << "\n";
    if (sleepSeconds_ > 0)
        out << "sleep=" << Poco::NumberFormatter::format(sleepSeconds_, 3) << "\n";
    if (holdUntilParentEnds_)
        out << "hold=parent\n";
    if (omitOutputs_)
        out << "outputs=omit\n";
    if (times_ > 0)
        out << "times=" << times_ << "\n";
    out << "record=" << recordDirectory_ << "\n";
}

int FakeCompiler::runs() const
{
    std::string text = TempTree::read(control_ + ".runs");
    // A missing runs file means zero runs. Text that is not a number makes stoi throw.
    return text.empty() ? 0 : std::stoi(text);
}

std::vector<FakeCompiler::Call> FakeCompiler::calls() const
{
    std::vector<Call> calls;
    for (int run = 1; run <= runs(); ++run)
    {
        // Runs are numbered from 1, and each has <n>.args, <n>.cwd and <n>.env.
        std::string base = recordDirectory_ + "/" + std::to_string(run);
        Call call;
        call.arguments = splitText(TempTree::read(base + ".args"), '\n');
        std::string cwd = TempTree::read(base + ".cwd");
        // Keeps only the first line of the recorded working directory, which drops its newline.
        call.workingDirectory = cwd.substr(0, cwd.find('\n'));
        // Entries are NUL-separated. An entry without '=' is skipped, and for a repeated name the
        // last value is kept.
        for (const std::string& entry : splitText(TempTree::read(base + ".env"), '\0'))
        {
            std::string::size_type equals = entry.find('=');
            if (equals != std::string::npos)
                call.environment[entry.substr(0, equals)] = entry.substr(equals + 1);
        }
        calls.push_back(call);
    }
    return calls;
}
} // namespace Quarn::TestSupport
