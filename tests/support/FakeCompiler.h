#pragma once

#include <map>
#include <string>
#include <vector>

namespace Quarn::TestSupport
{
// A fault-injecting cl.exe for tests (tests/fakes/fake-cl.exe). It is copied into
// a directory under a name of the test's choice; the setters write its control
// file, which it reads at every run. Every run is recorded.
class FakeCompiler
{
public:
    struct Call
    {
        std::vector<std::string> arguments;
        std::string workingDirectory;
        std::map<std::string, std::string> environment;
    };

    explicit FakeCompiler(const std::string& directory, const std::string& name = "cl.exe");

    const std::string& path() const { return path_; }

    // Prints the line after the source names (CR LF added), e.g.
    // "fatal error C1083: Cannot open source file: 'a.cpp': Permission denied".
    FakeCompiler& print(const std::string& line);
    FakeCompiler& exitWith(int code);
    FakeCompiler& sleepFor(double seconds);
    // Keeps running until the process that started it ends, then fails with no
    // outputs: a compile still going when its agent is killed.
    FakeCompiler& holdUntilParentEnds();
    // Writes no object or pre-processed file.
    FakeCompiler& omitOutputs();
    // The instructions above hold for the first runs only; later runs succeed.
    FakeCompiler& onlyForFirstRuns(int runs);
    // Back to a plain successful compiler.
    FakeCompiler& reset();

    int runs() const;
    std::vector<Call> calls() const;

private:
    void writeControl() const;

    std::string path_;
    std::string control_;
    std::string recordDirectory_;
    std::vector<std::string> prints_;
    int exitCode_ = 0;
    double sleepSeconds_ = 0;
    bool holdUntilParentEnds_ = false;
    bool omitOutputs_ = false;
    int times_ = 0;
};
} // namespace Quarn::TestSupport
