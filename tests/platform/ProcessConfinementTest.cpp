// A confined child reads, writes, connects and computes only within its bounds.

#include "platform/ProcessConfinement.h"
#include "platform/Process.h"
#include "support/TempTree.h"

#include <Poco/Environment.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Path.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <random>

using namespace Quarn;
using namespace Quarn::Platform;
using Quarn::TestSupport::TempTree;

namespace
{
// The built cl.exe stand-in, which runs clang-cl.
const std::string kClExe = QUARN_CL_STANDIN;

// Removes the file only when it exists, so each case starts without an earlier case's output.
// remove(false) does not recurse.
void removeIfThere(const std::string& path)
{
    Poco::File file(path);
    if (file.exists())
        file.remove(false);
}

// Two random_device draws make the marker unlikely to appear by chance, so finding it in output
// shows that the secret file was read.
std::string randomMarker()
{
    std::random_device device;
    return "MARKER_" + std::to_string(device()) + "_" + std::to_string(device());
}

// A job's folders (input, output) and a folder beside them holding a secret.
class ProcessConfinementTest : public ::testing::Test
{
protected:
    // Every test of this fixture is skipped where the host cannot confine. Otherwise the secret is
    // written outside the job folders, and job/out is created for the compile and the scripts to
    // write into.
    void SetUp() override
    {
        if (const auto reason = ProcessConfinement::unavailableReason())
            GTEST_SKIP() << *reason;
        secret = tree.write("outside/secret.h", "const char* s = \"" + marker + "\";\n");
        Poco::File(tree.path("job/out")).createDirectories();
    }

    // The readable set is the system folders, the compiler's own folder and job/in, and the
    // writable set is job/out alone. So outside/ is in neither set, and job/in can be read but not
    // written.
    ConfinementRules rules() const
    {
        ConfinementRules confined;
        confined.readable = ProcessConfinement::systemReadable();
        confined.readable.push_back(Poco::Path(kClExe).parent().toString());
        confined.readable.push_back(tree.path("job/in"));
        confined.writable.push_back(tree.path("job/out"));
        return confined;
    }

    // The same script runs with or without rules, so a row can show that the rules cause a failure
    // and not the script.
    ProcessResult run(const std::string& script, bool confined) const
    {
        ProcessOptions options;
        if (confined)
            options.confinement = rules();
        return runProcess("/bin/bash", {"-c", script}, options);
    }

    // Writes the source into job/in and compiles it to job/out/a.obj, both inside the folders the
    // rules grant.
    ProcessResult compile(const std::string& source, bool confined) const
    {
        const std::string input = tree.write("job/in/a.cpp.i", source);
        ProcessOptions options;
        if (confined)
            options.confinement = rules();
        return runProcess(kClExe, {"/c", "/nologo", "/Fo" + tree.path("job/out/a.obj"), input}, options);
    }

    TempTree tree;
    const std::string marker = randomMarker();
    std::string secret;
};
} // namespace

TEST_F(ProcessConfinementTest, ACompileReadsItsInputButNoFileOutsideItsFolders)
{
    // The secret is named by absolute path, so the only thing that can stop its inclusion or its
    // dependency check is the rules.
    const struct
    {
        const char* name;
        std::string source;
        bool confined;
        bool succeeds;
    } cases[] = {
        {"plain source, confined", "int f() { return 1; }\n", true, true},
        {"include outside, unconfined", "#include \"" + secret + "\"\n", false, true},
        {"include outside, confined", "#include \"" + secret + "\"\n", true, false},
        {"a dependency pragma on a file outside, confined", "#pragma GCC dependency \"" + secret + "\"\n",
         true, false},
    };
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.name);
        // The object is removed first, so whether it exists reflects this case alone.
        removeIfThere(tree.path("job/out/a.obj"));
        const ProcessResult result = compile(test.source, test.confined);
        EXPECT_EQ(result.exitCode == 0, test.succeeds) << result.output;
        EXPECT_EQ(Poco::File(tree.path("job/out/a.obj")).exists(), test.succeeds);
        // Under confinement the marker must not leak into diagnostics either, even when the
        // compile fails on the secret.
        if (test.confined)
        {
            EXPECT_EQ(result.output.find(marker), std::string::npos) << result.output;
        }
    }
}

TEST_F(ProcessConfinementTest, AChildAndItsChildrenReadAndWriteOnlyWithinTheirFolders)
{
    // Each script runs confined and then unconfined. The unconfined run must exit 0, so any
    // confined failure comes from the bounds.
    const struct
    {
        const char* name;
        std::string script;
        int unconfinedExit;
        bool confinedSucceeds;
    } cases[] = {
        {"read outside", "cat '" + secret + "'", 0, false},
        {"read outside from a grandchild", "sh -c 'cat " + secret + "'", 0, false},
        {"write outside", "echo x > '" + tree.path("outside/new.txt") + "'", 0, false},
        {"change a file outside", "echo x >> '" + secret + "'", 0, false},
        {"truncate a file outside", "truncate -s 0 '" + secret + "'", 0, false},
        {"remove a file outside", "rm -f '" + tree.path("outside/other.txt") + "'", 0, false},
        {"write in the output folder", "echo x > '" + tree.path("job/out/new.txt") + "'", 0, true},
        {"write in the input folder", "echo x > '" + tree.path("job/in/new.txt") + "'", 0, false},
    };
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.name);
        // The input and the other outside file are rewritten each round, so a case that removed or
        // changed them does not affect the next one.
        tree.write("job/in/a.txt", "input");
        tree.write("outside/other.txt", "other");
        const ProcessResult confined = run(test.script, true);
        EXPECT_EQ(confined.exitCode == 0, test.confinedSucceeds) << confined.output;
        EXPECT_EQ(confined.output.find(marker), std::string::npos) << confined.output;
        // The secret must still hold the marker, which shows that no confined change, truncation
        // or removal took effect.
        EXPECT_NE(TempTree::read(secret).find(marker), std::string::npos);
        EXPECT_EQ(Poco::File(tree.path("outside/other.txt")).exists(), true);
        EXPECT_FALSE(Poco::File(tree.path("outside/new.txt")).exists());
        EXPECT_FALSE(Poco::File(tree.path("job/in/new.txt")).exists());
        // The same script unconfined does what it says: the rows test the bounds.
        EXPECT_EQ(run(test.script, false).exitCode, test.unconfinedExit);
        // The unconfined run did change things, so its new files are removed and the secret is
        // rewritten before the next row.
        removeIfThere(tree.path("outside/new.txt"));
        removeIfThere(tree.path("job/in/new.txt"));
        tree.write("outside/secret.h", "const char* s = \"" + marker + "\";\n");
    }
}

TEST_F(ProcessConfinementTest, AChildConnectsToNoListenerOn127001)
{
    // Port 0 lets the system pick a free port. The listener stays open through the test, so the
    // unconfined connect succeeds.
    Poco::Net::ServerSocket listener(Poco::Net::SocketAddress("127.0.0.1", 0));
    const std::string port = std::to_string(listener.address().port());
    // bash opens a socket for /dev/tcp and /dev/udp paths, and exec 3<> keeps the connection on
    // descriptor 3.
    const std::string tcp = "exec 3<>/dev/tcp/127.0.0.1/" + port;
    const std::string udp = "echo x > /dev/udp/127.0.0.1/" + port;
    EXPECT_EQ(run(tcp, false).exitCode, 0);
    const ProcessResult confinedTcp = run(tcp, true);
    EXPECT_NE(confinedTcp.exitCode, 0);
    // The confined TCP connect must fail with Permission denied, which means the rules refused it
    // and not that no one was listening.
    EXPECT_NE(confinedTcp.output.find("Permission denied"), std::string::npos) << confinedTcp.output;
    EXPECT_NE(run(udp, true).exitCode, 0);
}

TEST_F(ProcessConfinementTest, CpuTimeAndMemoryAreBounded)
{
    ConfinementRules bounded = rules();
    // With a bound of one CPU second, the endless loop is ended by SIGXCPU, which is reported as
    // 128 + SIGXCPU.
    bounded.cpuSeconds = 1;
    ProcessOptions options;
    options.confinement = bounded;
    const ProcessResult spinning = runProcess("/bin/bash", {"-c", "while :; do :; done"}, options);
    EXPECT_EQ(spinning.exitCode, 128 + SIGXCPU);

    // Setting cpuSeconds to 0 lifts the CPU bound, since the compile below must still finish.
    bounded.cpuSeconds = 0;
    bounded.memoryBytes = 64ull * 1024 * 1024;
    options.confinement = bounded;
    // printf -v builds a 200000000-byte string inside bash, about three times the 64 MiB bound of
    // 67108864 bytes. So the confined run must fail while the unconfined one succeeds.
    const std::string allocate = "printf -v s '%*s' 200000000 ''; [ ${#s} -eq 200000000 ]";
    EXPECT_NE(runProcess("/bin/bash", {"-c", allocate}, options).exitCode, 0);
    EXPECT_EQ(run(allocate, false).exitCode, 0);
    const ProcessResult compiled = compile("int f() { return 2; }\n", true);
    EXPECT_EQ(compiled.exitCode, 0) << compiled.output;
}

// The memory bound counts what a compile allocates, not the address space it
// maps: an input larger than the bound (a sparse file, mapped to read) builds
// within it (an allocation beyond it fails: CpuTimeAndMemoryAreBounded).
TEST_F(ProcessConfinementTest, TheMemoryBoundCountsWhatACompileAllocatesNotTheInputItMaps)
{
    ConfinementRules bounded = rules();
    // The bound is 512 MiB, while the input below ends up past 600 MiB.
    bounded.memoryBytes = 512ull * 1024 * 1024;
    ProcessOptions options;
    options.confinement = bounded;
    const std::string input = tree.write("job/in/big.cpp.i", "int f() { return 2; }\n/*");
    {
        // A comment over a hole of 600 MiB: the file takes no disk.
        std::ofstream file(input, std::ios::binary | std::ios::in | std::ios::out);
        // Writing at 600 MiB leaves a hole that the open comment spans, so the source reads as f,
        // one long comment, then g.
        file.seekp(600ll * 1024 * 1024);
        file << "*/\nint g() { return 3; }\n";
    }
    const ProcessResult compiled =
        runProcess(kClExe, {"/c", "/nologo", "/Fo" + tree.path("job/out/big.obj"), input}, options);
    EXPECT_EQ(compiled.exitCode, 0) << compiled.output;
    removeIfThere(input);
}

// An exit of 128 plus SIGXCPU, SIGXFSZ or SIGKILL names a bound by its signal alone. An abort or
// exit 1 needs out-of-memory or permission text to count. The same out-of-memory text with exit 0
// counts as no bound. mayHaveEndedAtABound must agree with boundReached returning anything but
// None.
TEST(ProcessConfinementBoundTest, TheBoundAChildEndedAtIsToldByItsSignalOrItsReport)
{
    const struct
    {
        int exitCode;
        const char* output;
        ConfinementBound bound;
    } cases[] = {
        {0, "out of memory", ConfinementBound::None},
        {1, "a.cpp(1,1): error: expected ';'", ConfinementBound::None},
        {128 + SIGXCPU, "", ConfinementBound::CpuTime},
        {128 + SIGXFSZ, "", ConfinementBound::FileSize},
        {128 + SIGABRT, "LLVM ERROR: out of memory\nAllocation failed", ConfinementBound::Memory},
        {1, "fatal error: cannot open 'x': Cannot allocate memory", ConfinementBound::Memory},
        {1, "fatal error: cannot open file '/etc/x': Permission denied", ConfinementBound::Access},
        {128 + SIGKILL, "", ConfinementBound::Signal},
    };
    for (const auto& test : cases)
    {
        SCOPED_TRACE(std::to_string(test.exitCode) + " " + test.output);
        EXPECT_EQ(ProcessConfinement::boundReached(test.exitCode, test.output), test.bound);
        EXPECT_EQ(ProcessConfinement::mayHaveEndedAtABound(test.exitCode, test.output),
                  test.bound != ConfinementBound::None);
    }
}

// A file of the writable folder grows to the bound and no further, in the
// child and in what it starts; a compile's object within the bound is written.
TEST_F(ProcessConfinementTest, EveryFileTheChildWritesIsBoundedInSize)
{
    ConfinementRules bounded = rules();
    // One MiB per file, while the script tries to write about three times that.
    bounded.fileBytes = 1024 * 1024;
    ProcessOptions options;
    options.confinement = bounded;
    const std::string big = tree.path("job/out/big");
    // yes piped into head -c yields exactly 3000000 bytes, and the bound stops the write after
    // 1048576.
    const std::string grow = "yes | head -c 3000000 > '" + big + "'";
    const ProcessResult direct = runProcess("/bin/bash", {"-c", grow}, options);
    // The shell that writes the file is ended by SIGXFSZ.
    EXPECT_EQ(direct.exitCode, 128 + SIGXFSZ) << direct.output;
    EXPECT_LE(Poco::File(big).getSize(), bounded.fileBytes);
    removeIfThere(big);
    const ProcessResult nested =
        runProcess("/bin/bash", {"-c", "bash -c \"" + grow + "\"; [ -s '" + big + "' ] && exit 3"}, options);
    EXPECT_EQ(nested.exitCode, 3) << nested.output;
    EXPECT_LE(Poco::File(big).getSize(), bounded.fileBytes);
    // Unconfined, the same script writes all 3000000 bytes.
    EXPECT_EQ(run(grow, false).exitCode, 0);
    EXPECT_EQ(Poco::File(big).getSize(), 3000000u);

    ProcessOptions compiling;
    compiling.confinement = bounded;
    const std::string input = tree.write("job/in/a.cpp.i", "int f() { return 2; }\n");
    // A small compile's object stays under the 1 MiB bound, so the compile succeeds and its object
    // is written.
    const ProcessResult compiled =
        runProcess(kClExe, {"/c", "/nologo", "/Fo" + tree.path("job/out/a.obj"), input}, compiling);
    EXPECT_EQ(compiled.exitCode, 0) << compiled.output;
}

TEST_F(ProcessConfinementTest, WhereNoConfinementIsPossibleTheChildIsNotStarted)
{
    // The variable makes unavailableReason report a reason, so a launch that asks for confinement
    // must throw instead of running the child unconfined.
    Poco::Environment::set(ProcessConfinement::kSimulateUnavailableVariable, "1");
    EXPECT_TRUE(ProcessConfinement::unavailableReason().has_value());
    ProcessOptions options;
    options.confinement = rules();
    const std::string created = tree.path("job/out/started.txt");
    EXPECT_THROW(runProcess("/bin/bash", {"-c", "echo x > '" + created + "'"}, options),
                 Poco::SystemException);
    ::unsetenv(ProcessConfinement::kSimulateUnavailableVariable);
    // No file means the child never ran.
    EXPECT_FALSE(Poco::File(created).exists());
    // Once the variable is unset, the host's availability, already confirmed by SetUp, is back.
    EXPECT_FALSE(ProcessConfinement::unavailableReason().has_value());
}

// Whatever the compile is, its output folder takes regular files and folders
// only, and the child can neither leave its process group nor make or enter a
// namespace.
TEST_F(ProcessConfinementTest, TheOutputFolderTakesOnlyFilesAndFoldersAndTheChildStaysInItsGroup)
{
    // In job/out only a regular file and a folder may be made. The other rows make another kind of
    // file, leave the process group or session, or create a namespace, and all must fail.
    const std::string out = tree.path("job/out");
    const struct
    {
        const char* name;
        std::string script;
        bool allowed;
    } cases[] = {
        {"a regular file", "echo x > '" + out + "/file.obj'", true},
        {"a folder", "mkdir '" + out + "/sub'", true},
        {"a FIFO", "mkfifo '" + out + "/fifo'", false},
        {"a character device", "mknod '" + out + "/zero' c 1 5", false},
        {"a block device", "mknod '" + out + "/disk' b 7 0", false},
        {"a symbolic link", "ln -s '" + secret + "' '" + out + "/link'", false},
        {"a new session", "setsid -w true", false},
        {"a new process group", "perl -e 'setpgrp(0, 0) or exit 1'", false},
        {"a new user namespace", "unshare -U true", false},
        {"a new PID namespace", "unshare -U -p -f true", false},
    };
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.name);
        const ProcessResult result = run(test.script, true);
        EXPECT_EQ(result.exitCode == 0, test.allowed) << result.output;
        // An unconfined run after each case checks that launching still works.
        const ProcessResult unconfined = run("true", false);
        EXPECT_EQ(unconfined.exitCode, 0);
    }
    // The refused FIFO and link must leave nothing behind in the output folder.
    EXPECT_FALSE(Poco::File(out + "/fifo").exists());
    EXPECT_FALSE(Poco::File(out + "/link").exists());
}

// Read from outside while it runs: no capability is left to the child, even
// where the launcher holds them all (user 0), and it cannot gain any.
TEST_F(ProcessConfinementTest, TheChildHoldsNoCapability)
{
    ProcessOptions options;
    options.confinement = rules();
    // read -t 60 keeps the child alive while its status file is read.
    auto child = ChildProcess::launch("/bin/bash", {"-c", "echo started; read -t 60 line"}, options);
    // The launch returns once the child runs the program, confined.
    const std::string status = TempTree::read("/proc/" + std::to_string(child->id()) + "/status");
    // The child is ended once its status text is captured.
    child->kill();
    child->wait();
    // Each capability line in /proc status is a hex mask, and all five must read a tab followed by
    // sixteen zeros.
    for (const char* field : {"CapInh:", "CapPrm:", "CapEff:", "CapBnd:", "CapAmb:"})
    {
        SCOPED_TRACE(field);
        const auto at = status.find(field);
        ASSERT_NE(at, std::string::npos) << status;
        // substr takes the text from just after the field name up to the end of its line.
        EXPECT_EQ(status.substr(at + std::strlen(field), status.find('\n', at) - at - std::strlen(field)),
                  "\t0000000000000000")
            << status;
    }
    // NoNewPrivs set to 1 means exec cannot give the child privileges it does not hold.
    EXPECT_NE(status.find("NoNewPrivs:\t1"), std::string::npos) << status;
}
