// What the agent's classes read of the application and of the status client.

#include "agent/QuarnApplication.h"
#include "agent/SchedulerClientStatus.h"
#include "support/TempTree.h"

#include <Poco/AutoPtr.h>
#include <Poco/Util/MapConfiguration.h>

#include <gtest/gtest.h>

using namespace Quarn;

TEST(AgentQuarnApplication, NamesVersionAndInstallPathsOfTheAgent)
{
    TestSupport::TempTree tree;
    Agent::QuarnApplication application;
    // Constructing the application makes it the one that instance() returns.
    EXPECT_EQ(&Agent::QuarnApplication::instance(), &application);
    EXPECT_EQ(application.getComponentName(), "quarn-agent");
    EXPECT_EQ(application.getDisplayName(), "Quarn Agent");
    EXPECT_EQ(application.getProductName(), "Quarn");
    EXPECT_EQ(application.getVersion().toString(), "2.0.2.1");
    // rfind(..., 0) == 0 checks a prefix: the install work temp path lies under this test's
    // TempTree root.
    EXPECT_EQ(application.getInstallPaths().getInstallDataWorkTempPath().rfind(tree.root(), 0), 0u);
    // No agent identifier is registered yet, so the uuid is empty.
    EXPECT_EQ(application.getAgentIdentifier().getUuid(), "");
}

TEST(AgentSchedulerClientStatus, UntilConnectedTheClusterIsOfflineWithCachingAsConfigured)
{
    // Each pass constructs a new status client, which instance() then returns. Before any
    // connection the scheduler is offline and isRegistered is false, while caching follows
    // cache.enabled in both passes.
    for (bool enabled : {true, false})
    {
        Poco::AutoPtr<Poco::Util::MapConfiguration> config(new Poco::Util::MapConfiguration);
        config->setBool("cache.enabled", enabled);
        config->setString("cluster_secret_key", "secret");
        Agent::SchedulerClientStatus client(*config);
        EXPECT_EQ(&Agent::SchedulerClientStatus::instance(), &client);
        const Utils::Build::SchedulerInfo info = client.getSchedulerInfo();
        EXPECT_FALSE(info.isOnline());
        EXPECT_EQ(info.isCachingEnabled(), enabled);
        EXPECT_FALSE(client.isRegistered());
    }
}
