// On a shared build machine every developer can speak to the agent as a hook:
// they read the cluster secret. A job names its build's session and the files
// of it; the agent takes a job only from the account whose session folder it
// names, and only when its files lie within that folder. So a developer whose
// scripted hook names another developer's session, and the input the other's
// build pre-processed there, is refused and gets nothing of it (no compile,
// no compiler output), while the other's build goes on.

#include "support/GatedFirstCompile.h"
#include "support/InstalledTree.h"
#include "support/ItemStates.h"
#include "support/ProtocolClient.h"
#include "support/SharedMachine.h"
#include "support/TextAndWaits.h"
#include "utils/Build/BuildJob.h"
#include "utils/DefaultConfigTexts.h"
#include "utils/Messages/MsgBuildJobResult.h"
#include "utils/Messages/MsgBuildJobSubmit.h"
#include "utils/Messages/MsgBuildJobSubmitResponse.h"
#include "utils/Messages/MsgBuildJobWaitForResult.h"

#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/UUIDGenerator.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <future>
#include <grp.h>
#include <iterator>
#include <pwd.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace Quarn;
using namespace Quarn::TestSupport;

namespace
{
// What the compile of the other developer's source shows in its output.
const char* const kSecret = "secret-of-the-other-developer";

// One submission of the scripted hook: the agent's answer, and when it took
// the job, the result it gave.
struct Submission
{
    int status = -1;
    std::string description;
    int exitCode = -1;
    std::string output;
};

// The hook's job: `source` of the session, pre-processed already into the
// session's folder below the work folder.
Utils::Build::BuildJobPtr hookJob(const std::string& workFolder, const std::string& session,
                                  const std::string& source)
{
    using Utils::Build::BuildJob;
    auto job = std::make_shared<BuildJob>(session, BuildJob::PRE_PROCESS_AND_COMPILE, source,
                                          std::vector<std::string>{"/c", "/nologo", "/EHsc", "/Foobj/"}, "/",
                                          workFolder + "/", "VisualStudio.17.Release", "17.0", "x64",
                                          "14.38.33130", "10.0.22621.0", "");
    Quarn::TestSupport::setBuildStatus(*job->getBuildJobItems().front(), Utils::Build::Succeeded);
    return job;
}

// Submits the job as the hook does and, when it is taken, waits for its result.
Submission submitAndWait(unsigned port, const Utils::Build::BuildJobPtr& job)
{
    Submission submission;
    ProtocolClient hook(port);
    if (!hook.connect() || hook.handshake(Utils::DEFAULT_CLUSTER_SECRET_KEY, "quarn-cl") != 0 ||
        !hook.send(Utils::Messages::MsgBuildJobSubmit(job)))
        return submission;
    auto response = hook.receiveAs<Utils::Messages::MsgBuildJobSubmitResponse>(20000);
    if (!response)
        return submission;
    submission.status = static_cast<int>(response->getStatus());
    submission.description = response->getStatusDescription();
    const std::string item = job->getBuildJobItems().front()->getNextBuildJobItem()->getUuid();
    if (submission.status != 0 || !hook.send(Utils::Messages::MsgBuildJobWaitForResult(job->getUuid(), item)))
        return submission;
    auto result = hook.receiveResult(120000);
    if (result)
    {
        submission.exitCode = result->getExitStatus();
        submission.output = result->getOutput();
    }
    return submission;
}

// The submission as one text: its status, description and exit code on a line
// each, then its output; and back.
std::string describe(const Submission& submission)
{
    return std::to_string(submission.status) + "\n" + submission.description + "\n" +
           std::to_string(submission.exitCode) + "\n" + submission.output;
}

Submission described(const std::string& text)
{
    Submission submission;
    std::istringstream lines(text);
    std::string status;
    std::string exitCode;
    if (!std::getline(lines, status) || !std::getline(lines, submission.description) ||
        !std::getline(lines, exitCode))
        return submission;
    submission.status = std::atoi(status.c_str());
    submission.exitCode = std::atoi(exitCode.c_str());
    submission.output.assign(std::istreambuf_iterator<char>(lines), std::istreambuf_iterator<char>());
    return submission;
}

// The pre-processed input of main.cpp that the account's build left in its
// session folder below the work folder; empty when there is none.
std::string sessionInputOf(const std::string& workFolder, const std::string& account)
{
    const struct passwd* user = ::getpwnam(account.c_str());
    for (const std::string& path : SharedMachineFixture::everythingBelow(workFolder))
    {
        struct stat info;
        if (user != nullptr && Poco::Path(path).getFileName() == "main.cpp.i" &&
            ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == user->pw_uid)
            return path;
    }
    return std::string();
}

class SharedMachineSessionEndToEndTest : public SharedMachineFixture
{
};
} // namespace

TEST_F(SharedMachineSessionEndToEndTest, AHookThatNamesAnotherDevelopersSessionGetsNothingOfIt)
{
    // Only the initiating agent: it builds its hook's jobs itself.
    const GatedFirstCompile gates(cluster->initiatingTree);
    cluster->startCluster(false, false);
    ASSERT_FALSE(HasFatalFailure());
    const std::string workFolder = cluster->initiatingTree.path("var/opt/Quarn/work-temp");

    // The other developer's build, whose main.cpp shows the secret when compiled,
    // waits in the agent's compile of main.cpp: its session folder holds the input.
    const std::string victim = makeProject("victim");
    writeTextFile(victim + "/src/main.cpp", std::string("#include \"shape.h\"\n#pragma message(\"") +
                                                kSecret +
                                                "\")\nint main() { return area(Shape{3}) == 6 ? 0 : 1; }\n");
    runProgram("/bin/chown", {"-R", kOtherDeveloper, victim}, "/", {});
    cluster->hookAccount = kOtherDeveloper;
    auto victimBuild = std::async(std::launch::async, [&] { return build(victim); });
    ASSERT_TRUE(waitFor([&] { return gates.reached("started"); })) << cluster->clusterLogs();
    const std::string input = sessionInputOf(workFolder, kOtherDeveloper);
    ASSERT_FALSE(input.empty()) << cluster->clusterLogs();
    const std::string victimSession = Poco::Path(input.substr(workFolder.size() + 1)).directory(0);

    // The developer's scripted hook, as the developer: a job of a session of
    // their own is built; one naming the other's session and input is refused.
    const unsigned port = cluster->initiatingPort;
    const std::string ownSession = Poco::UUIDGenerator::defaultGenerator().createRandom().toString();
    const std::string report =
        runAsAccount(kDeveloper,
                     [&]
                     {
                         const std::string own = workFolder + "/" + ownSession;
                         ::umask(0);
                         ::mkdir(own.c_str(), 0770);
                         writeTextFile(own + "/mine.cpp.i", "int mine() { return 1; }\n");
                         const Submission ownJob =
                             submitAndWait(port, hookJob(workFolder, ownSession, "mine.cpp"));
                         const Submission foreign =
                             submitAndWait(port, hookJob(workFolder, victimSession, "src/main.cpp"));
                         return describe(ownJob) + "\n--\n" + describe(foreign);
                     });
    const std::string::size_type split = report.find("\n--\n");
    ASSERT_NE(split, std::string::npos) << report;
    const Submission ownJob = described(report.substr(0, split));
    const Submission foreign = described(report.substr(split + 4));
    EXPECT_EQ(ownJob.status, 0) << ownJob.description << cluster->clusterLogs();
    EXPECT_EQ(ownJob.exitCode, 0) << "the developer's own session is built: " << ownJob.output;
    EXPECT_EQ(foreign.status, 1) << "the other's session is refused: " << report << cluster->clusterLogs();
    EXPECT_NE(foreign.description.find("session folder"), std::string::npos) << foreign.description;
    EXPECT_EQ(foreign.exitCode, -1) << "no result: " << foreign.output;
    EXPECT_EQ(report.find(kSecret), std::string::npos) << report;
    EXPECT_EQ(cluster->initiating->count("refused : its session folder"), 1u) << cluster->clusterLogs();

    // The other developer's build goes on, and its compile did show the secret.
    gates.open("go");
    const ProgramRun victimRun = victimBuild.get();
    ASSERT_EQ(victimRun.exitCode, 0) << victimRun.output << victimRun.errors << cluster->clusterLogs();
    EXPECT_NE((victimRun.output + victimRun.errors).find(kSecret), std::string::npos) << victimRun.output;
    for (const char* object : {"/obj/shapes.obj", "/obj/main.obj"})
        EXPECT_TRUE(Poco::File(victim + object).exists()) << object;
}
