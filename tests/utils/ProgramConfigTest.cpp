#include "utils/ProgramConfig.h"

#include "support/TempTree.h"
#include "utils/Config.h"
#include "utils/DefaultConfigTexts.h"

#include <Poco/AutoPtr.h>
#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/Util/LayeredConfiguration.h>
#include <Poco/Util/XMLConfiguration.h>

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

using namespace Quarn::Utils;
using Quarn::TestSupport::TempTree;

namespace
{
const char* const kEmptyProgramText = "<config/>\n";
// An account that is not the test's (nobody); used only where the test runs as root.
constexpr uid_t kOtherAccount = 65534;

// The value of a key in an XML file, or `fallback`.
std::string valueIn(const std::string& path, const std::string& key, const std::string& fallback = "")
{
    Poco::AutoPtr<Poco::Util::XMLConfiguration> file(new Poco::Util::XMLConfiguration(path));
    return file->getString(key, fallback);
}

std::string levelFile(const char* level)
{
    if (level == nullptr)
        return "<config><other>1</other></config>\n";
    return std::string("<config><logging><level>") + level + "</level></logging></config>\n";
}

struct PrecedenceCase
{
    const char* common;  // logging.level in quarn-common.xml, null: the file lacks the key
    const char* program; // ... in quarn-agent.xml
    const char* dynamic; // ... in quarn-agent.dynamic.xml
    const char* expected;
};
} // namespace

TEST(ProgramConfig, CommonFileAnswersFirstThenTheProgramsFileThenTheDynamicLayer)
{
    const PrecedenceCase cases[] = {
        {"common", "program", "dynamic", "common"}, {"common", "program", nullptr, "common"},
        {"common", nullptr, "dynamic", "common"},   {"common", nullptr, nullptr, "common"},
        {nullptr, "program", "dynamic", "program"}, {nullptr, "program", nullptr, "program"},
        {nullptr, nullptr, "dynamic", "dynamic"},   {nullptr, nullptr, nullptr, "absent"},
    };
    for (const PrecedenceCase& c : cases)
    {
        TempTree tree;
        tree.write("config/quarn-common.xml", levelFile(c.common));
        tree.write("config/quarn-agent.xml", levelFile(c.program));
        tree.write("config/quarn-agent.dynamic.xml", levelFile(c.dynamic));
        Poco::AutoPtr<Poco::Util::LayeredConfiguration> config(new Poco::Util::LayeredConfiguration);
        ProgramConfig files(*config, "quarn-agent", kEmptyProgramText, true);

        ASSERT_TRUE(files.loadFromDirectory(tree.path("config")));
        EXPECT_EQ(config->getString("logging.level", "absent"), c.expected)
            << (c.common ? c.common : "-") << " " << (c.program ? c.program : "-") << " "
            << (c.dynamic ? c.dynamic : "-");
    }
}

TEST(ProgramConfig, AProgramWithoutDynamicLayerGetsNoneAndItsCommonFileStillAnswersFirst)
{
    TempTree tree;
    tree.write("config/quarn-common.xml", levelFile("common"));
    tree.write("config/quarn-cl.xml", levelFile("program"));
    Poco::AutoPtr<Poco::Util::LayeredConfiguration> config(new Poco::Util::LayeredConfiguration);
    ProgramConfig files(*config, "quarn-cl", kEmptyProgramText, false);
    ASSERT_TRUE(files.loadFromDirectory(tree.path("config")));
    EXPECT_EQ(config->getString("logging.level"), "common");
    EXPECT_EQ(files.getProgramConfigPath(), tree.path("config/quarn-cl.xml"));
    EXPECT_TRUE(files.getDynamicConfig().isNull());
    EXPECT_FALSE(Poco::File(tree.path("config/quarn-cl.dynamic.xml")).exists());
}

TEST(ProgramConfig, WritesGoToTheDynamicLayerWhichIsCreatedEmptyAndSaved)
{
    TempTree tree;
    tree.write("config/quarn-agent.xml", kEmptyProgramText);
    Poco::AutoPtr<Poco::Util::LayeredConfiguration> config(new Poco::Util::LayeredConfiguration);
    ProgramConfig files(*config, "quarn-agent", kEmptyProgramText, true);
    ASSERT_TRUE(files.loadFromDirectory(tree.path("config")));

    const std::string dynamicPath = tree.path("config/quarn-agent.dynamic.xml");
    ASSERT_EQ(files.getDynamicConfigPath(), dynamicPath);
    Poco::AutoPtr<Poco::Util::XMLConfiguration> created(new Poco::Util::XMLConfiguration(dynamicPath));
    Poco::Util::AbstractConfiguration::Keys keys;
    created->keys(keys);
    EXPECT_TRUE(keys.empty());

    config->setString("agent.uuid", "0b4ae4a3-44e1-4bd1-8d3f-7a4c2f1b1e20");
    ASSERT_TRUE(files.saveDynamicConfig());
    EXPECT_EQ(valueIn(dynamicPath, "agent.uuid"), "0b4ae4a3-44e1-4bd1-8d3f-7a4c2f1b1e20");
    EXPECT_EQ(valueIn(tree.path("config/quarn-agent.xml"), "agent.uuid"), "");
}

TEST(ProgramConfig, LoadTakesTheExecutablesDirectoryAndLeavesTheConfigurationDirectoryAlone)
{
    TempTree tree;
    tree.write("bin/quarn-agent.xml", levelFile("beside"));
    InstallPaths paths;
    Poco::AutoPtr<Poco::Util::LayeredConfiguration> config(new Poco::Util::LayeredConfiguration);
    ProgramConfig files(*config, "quarn-agent", defaultAgentConfigText(), true);
    const std::string configDirectory = paths.getInstallDataConfigPath();

    files.load(tree.path("bin"), paths);

    EXPECT_EQ(config->getString("logging.level"), "beside");
    EXPECT_TRUE(Poco::File(tree.path("bin/quarn-agent.dynamic.xml")).exists());
    EXPECT_FALSE(Poco::File(configDirectory + "quarn-common.xml").exists());
    EXPECT_EQ(Poco::Path(paths.getInstallDataConfigPath()).toString(),
              Poco::Path(Poco::Path::forDirectory(tree.path("bin"))).toString());
}

TEST(ProgramConfig, LoadWritesTheMissingDefaultsIntoTheConfigurationDirectory)
{
    TempTree tree;
    InstallPaths paths;
    const std::string configDirectory = paths.getInstallDataConfigPath();
    Poco::AutoPtr<Poco::Util::LayeredConfiguration> config(new Poco::Util::LayeredConfiguration);
    ProgramConfig files(*config, "quarn-agent", defaultAgentConfigText(), true);

    files.load(tree.path("empty-bin"), paths);

    EXPECT_TRUE(Poco::File(configDirectory + "quarn-common.xml").exists());
    EXPECT_TRUE(Poco::File(configDirectory + "quarn-agent.xml").exists());
    EXPECT_TRUE(Poco::File(configDirectory + "quarn-agent.dynamic.xml").exists());
    EXPECT_EQ(config->getString("logging.level"), "information");
    EXPECT_EQ(config->getString("cluster_secret_key"), DEFAULT_CLUSTER_SECRET_KEY);
    EXPECT_EQ(files.getConfigDirectory(), configDirectory);
}

// Another program started first and wrote only the common file: this program's
// own file is still written and the directory is the one it loaded from.
TEST(ProgramConfig, LoadWritesTheProgramsFileBesideACommonFileAnotherProgramWrote)
{
    TempTree tree;
    InstallPaths paths;
    const std::string configDirectory = paths.getInstallDataConfigPath();
    Poco::File(configDirectory).createDirectories();
    writeDefaultCommonConfig(Poco::File(configDirectory + "quarn-common.xml"));
    Poco::AutoPtr<Poco::Util::LayeredConfiguration> config(new Poco::Util::LayeredConfiguration);
    ProgramConfig files(*config, "quarn-agent", defaultAgentConfigText(), true);

    files.load(tree.path("empty-bin"), paths);

    EXPECT_TRUE(Poco::File(configDirectory + "quarn-agent.xml").exists());
    EXPECT_EQ(files.getProgramConfigPath(), configDirectory + "quarn-agent.xml");
    EXPECT_EQ(files.getConfigDirectory(), configDirectory);
}

TEST(ProgramConfig, ADirectoryWithNeitherFileAddsNothing)
{
    TempTree tree;
    tree.write("config/quarn-agent.dynamic.xml", levelFile("dynamic"));
    Poco::AutoPtr<Poco::Util::LayeredConfiguration> config(new Poco::Util::LayeredConfiguration);
    ProgramConfig files(*config, "quarn-agent", kEmptyProgramText, true);
    EXPECT_FALSE(files.loadFromDirectory(tree.path("config")));
    EXPECT_FALSE(files.loadFromDirectory(""));
    EXPECT_FALSE(config->hasProperty("logging.level"));
    EXPECT_TRUE(files.getDynamicConfig().isNull());
}

// A member of the group may make a file at a missing name of the shared
// configuration folder: a file of any account but root and this program's own
// is never read, and the error names it and what fixes it.
TEST(ProgramConfig, AFileOfAnotherAccountIsNotReadAndTheErrorSaysWhatFixesIt)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a file of another account needs root to be made";
    for (const char* name : {"quarn-common.xml", "quarn-agent.xml", "quarn-agent.dynamic.xml"})
    {
        SCOPED_TRACE(name);
        TempTree tree;
        tree.write("config/quarn-common.xml", levelFile("common"));
        tree.write("config/quarn-agent.xml", levelFile("program"));
        tree.write("config/quarn-agent.dynamic.xml", levelFile("dynamic"));
        const std::string planted = tree.path(std::string("config/") + name);
        ASSERT_EQ(::chown(planted.c_str(), kOtherAccount, kOtherAccount), 0);
        Poco::AutoPtr<Poco::Util::LayeredConfiguration> config(new Poco::Util::LayeredConfiguration);
        ProgramConfig files(*config, "quarn-agent", kEmptyProgramText, true);

        try
        {
            files.loadFromDirectory(tree.path("config"));
            ADD_FAILURE() << "read";
        }
        catch (const Poco::FileAccessDeniedException& e)
        {
            EXPECT_NE(e.message().find("'" + planted + "'"), std::string::npos) << e.message();
            EXPECT_NE(e.message().find("root:quarn, mode 0640"), std::string::npos) << e.message();
        }
        EXPECT_FALSE(config->hasProperty("logging.level"));
    }
}

// The installed layout's configuration folder is root's and others read it: a
// program of another account writes no default file there (whatever its umask
// would make of it), and a missing one is an error that names it.
TEST(ProgramConfig, NoDefaultFileIsWrittenIntoAFolderOfAnotherAccount)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a folder of another account needs root to be made";
    TempTree tree;
    InstallPaths paths;
    const std::string configDirectory = tree.path("config/");
    Poco::File(configDirectory).createDirectories();
    ASSERT_EQ(::chown(configDirectory.c_str(), kOtherAccount, kOtherAccount), 0);
    paths.setInstallDataConfigPath(configDirectory);
    Poco::AutoPtr<Poco::Util::LayeredConfiguration> config(new Poco::Util::LayeredConfiguration);
    ProgramConfig files(*config, "quarn-agent", defaultAgentConfigText(), true);

    EXPECT_THROW(files.load(tree.path("empty-bin"), paths), Poco::FileNotFoundException);
    std::vector<std::string> names;
    Poco::File(configDirectory).list(names);
    EXPECT_TRUE(names.empty()) << names.front();

    writeDefaultCommonConfig(Poco::File(configDirectory + "quarn-common.xml"));
    try
    {
        files.load(tree.path("empty-bin"), paths);
        ADD_FAILURE() << "loaded without its own file";
    }
    catch (const Poco::FileNotFoundException& e)
    {
        EXPECT_NE(e.message().find("'" + configDirectory + "quarn-agent.xml'"), std::string::npos)
            << e.message();
    }
    EXPECT_FALSE(Poco::File(configDirectory + "quarn-agent.xml").exists());
    EXPECT_FALSE(Poco::File(configDirectory + "quarn-agent.dynamic.xml").exists());
}
