#pragma once

#include "support/RunningProgram.h"
#include "support/TempTree.h"
#include "support/TestAccounts.h"
#include "support/TwoAgentCluster.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Quarn::TestSupport
{
// A shared build machine as its administrator sets it up: the scheduler and the
// agents run as the service account `quarn`, developers build from their own
// accounts in the group `quarn`, through a cluster of two installed agents.
//
// The accounts are made when missing (CI runs as root) and removed again:
// `quarn` as the install step makes it, kDeveloper and kOtherDeveloper in the
// group, and kOutsider outside it. Without root the test is skipped.
class SharedMachineFixture : public ::testing::Test
{
public:
    static constexpr const char* kServiceAccount = "quarn";
    static constexpr const char* kDeveloper = "quarn-dev-a";
    static constexpr const char* kOtherDeveloper = "quarn-dev-b";
    static constexpr const char* kOutsider = "quarn-outsider";

    // Runs a shell command as the account; its exit code and output (at most 120 s).
    static ProgramRun runAs(const std::string& account, const std::string& command);
    // Runs `work` in a child process as the account (its own group and the
    // group `quarn`), whose connections are then the account's; the text it
    // returns ("no such account" and the like when it could not run).
    static std::string runAsAccount(const std::string& account, const std::function<std::string()>& work);
    // Every file and directory below the directory, itself included; links are not followed.
    static std::vector<std::string> everythingBelow(const std::string& directory);

protected:
    // Makes the accounts, then installs both trees with the configuration in
    // their data trees; the services run as kServiceAccount, the hook as kDeveloper.
    void SetUp() override;

    // The configuration where an administrator writes it: in the data tree's
    // configuration directory, not beside the programs, with the cluster
    // secret in a file of its own that only the services' account reads.
    static void placeConfiguration(const InstalledTree& tree);
    // A project of kDeveloper's own, with a header, below a folder everyone may pass.
    std::string makeProject(const std::string& name);
    // Builds the project's two sources through the initiating agent's hook.
    ProgramRun build(const std::string& project);

    // First, so that it goes last: the programs have ended when its accounts go.
    std::unique_ptr<TestAccounts> accounts;
    std::unique_ptr<TwoAgentCluster> cluster;
    TempTree projects;
};
} // namespace Quarn::TestSupport
