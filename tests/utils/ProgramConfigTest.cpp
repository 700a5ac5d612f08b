/*
 * Tests ProgramConfig, which stacks XML files into a Poco LayeredConfiguration. The common file
 * answers first, then the cluster secret's file, then the program's own file, then an optional
 * dynamic layer that takes writes. Each test builds a TempTree, a fresh LayeredConfiguration and a
 * ProgramConfig. It then calls loadFromDirectory on a given folder, or load, which uses the
 * executable's folder when the program's file is there and otherwise the InstallPaths
 * configuration folder, writing missing defaults into it. The constructor's last argument decides
 * whether a dynamic layer exists. Tests that need root chown files to another account: required
 * files then raise FileAccessDeniedException, while optional ones are left out and reported
 * through getSkippedFiles.
 */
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
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace Quarn::Utils;
using Quarn::TestSupport::TempTree;

namespace
{
// A keyless XML document, used both as the default program text given to the constructor and as a
// file body with no settings.
const char* const kEmptyProgramText = "<config/>\n";
// An account that is not the test's (nobody); used only where the test runs as root.
constexpr uid_t kOtherAccount = 65534;

// The value of a key in an XML file, or `fallback`.
std::string valueIn(const std::string& path, const std::string& key, const std::string& fallback = "")
{
    // Reads the file straight from disk, so a check sees what was saved, not the in-memory layers;
    // AutoPtr releases the reference-counted object.
    Poco::AutoPtr<Poco::Util::XMLConfiguration> file(new Poco::Util::XMLConfiguration(path));
    return file->getString(key, fallback);
}

std::string levelFile(const char* level)
{
    // A null level still writes a valid file, just without logging.level, so a precedence case can
    // fall through a file that exists.
    if (level == nullptr)
        return "<config><other>1</other></config>\n";
    return std::string("<config><logging><level>") + level + "</level></logging></config>\n";
}

struct PrecedenceCase
{
    const char* common;  // logging.level in quarn-common.xml, null: the file lacks the key
    const char* program; // ... in quarn-agent.xml
    const char* dynamic; // ... in quarn-agent.dynamic.xml
    // The value getString must return, with "absent" as its fallback when no layer has the key.
    const char* expected;
};
} // namespace

TEST(ProgramConfig, CommonFileAnswersFirstThenTheProgramsFileThenTheDynamicLayer)
{
    // The eight cases cover every presence combination. For example, {nullptr, "program",
    // "dynamic"} gives "program": the common file lacks the key and the program's file outranks
    // the dynamic one.
    const PrecedenceCase cases[] = {
        {"common", "program", "dynamic", "common"}, {"common", "program", nullptr, "common"},
        {"common", nullptr, "dynamic", "common"},   {"common", nullptr, nullptr, "common"},
        {nullptr, "program", "dynamic", "program"}, {nullptr, "program", nullptr, "program"},
        {nullptr, nullptr, "dynamic", "dynamic"},   {nullptr, nullptr, nullptr, "absent"},
    };
    for (const PrecedenceCase& c : cases)
    {
        // A fresh tree per case keeps one case's files out of the next.
        TempTree tree;
        tree.write("config/quarn-common.xml", levelFile(c.common));
        tree.write("config/quarn-agent.xml", levelFile(c.program));
        tree.write("config/quarn-agent.dynamic.xml", levelFile(c.dynamic));
        Poco::AutoPtr<Poco::Util::LayeredConfiguration> config(new Poco::Util::LayeredConfiguration);
        // true asks for the dynamic layer, so quarn-agent.dynamic.xml is read.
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
    // false: no dynamic layer, so no dynamic file is read or created, as the last two checks
    // confirm.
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
    // The dynamic file does not exist yet, so loading is expected to create it with no keys.
    ASSERT_TRUE(files.loadFromDirectory(tree.path("config")));

    const std::string dynamicPath = tree.path("config/quarn-agent.dynamic.xml");
    ASSERT_EQ(files.getDynamicConfigPath(), dynamicPath);
    Poco::AutoPtr<Poco::Util::XMLConfiguration> created(new Poco::Util::XMLConfiguration(dynamicPath));
    Poco::Util::AbstractConfiguration::Keys keys;
    created->keys(keys);
    EXPECT_TRUE(keys.empty());

    // A set on the LayeredConfiguration lands in its writable layer, which the later checks show
    // is the dynamic one.
    config->setString("agent.uuid", "0b4ae4a3-44e1-4bd1-8d3f-7a4c2f1b1e20");
    ASSERT_TRUE(files.saveDynamicConfig());
    EXPECT_EQ(valueIn(dynamicPath, "agent.uuid"), "0b4ae4a3-44e1-4bd1-8d3f-7a4c2f1b1e20");
    // The empty fallback shows the key never reached the program's file.
    EXPECT_EQ(valueIn(tree.path("config/quarn-agent.xml"), "agent.uuid"), "");
}

TEST(ProgramConfig, LoadTakesTheExecutablesDirectoryAndLeavesTheConfigurationDirectoryAlone)
{
    TempTree tree;
    tree.write("bin/quarn-agent.xml", levelFile("beside"));
    InstallPaths paths;
    Poco::AutoPtr<Poco::Util::LayeredConfiguration> config(new Poco::Util::LayeredConfiguration);
    ProgramConfig files(*config, "quarn-agent", defaultAgentConfigText(), true);
    // Read before load, because load repoints paths at the folder it used, as the last check
    // shows.
    const std::string configDirectory = paths.getInstallDataConfigPath();

    // bin holds quarn-agent.xml, so load uses bin as the configuration folder, creates the dynamic
    // file there and writes nothing into the install folder.
    files.load(tree.path("bin"), paths);

    EXPECT_EQ(config->getString("logging.level"), "beside");
    EXPECT_TRUE(Poco::File(tree.path("bin/quarn-agent.dynamic.xml")).exists());
    EXPECT_FALSE(Poco::File(configDirectory + "quarn-common.xml").exists());
    // Both sides go through Poco::Path, so a directory path is compared in one form whatever its
    // trailing separator.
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

    // empty-bin has no program file, so load falls back to the configuration folder and writes the
    // common, program and dynamic files from the defaults; the two values checked come from those
    // default texts.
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
    // The folder must exist before writeDefaultCommonConfig can write into it.
    Poco::File(configDirectory).createDirectories();
    writeDefaultCommonConfig(Poco::File(configDirectory + "quarn-common.xml"));
    Poco::AutoPtr<Poco::Util::LayeredConfiguration> config(new Poco::Util::LayeredConfiguration);
    ProgramConfig files(*config, "quarn-agent", defaultAgentConfigText(), true);

    files.load(tree.path("empty-bin"), paths);

    EXPECT_TRUE(Poco::File(configDirectory + "quarn-agent.xml").exists());
    // The program's file is found and written in the folder that already held the common file.
    EXPECT_EQ(files.getProgramConfigPath(), configDirectory + "quarn-agent.xml");
    EXPECT_EQ(files.getConfigDirectory(), configDirectory);
}

TEST(ProgramConfig, ADirectoryWithNeitherFileAddsNothing)
{
    TempTree tree;
    tree.write("config/quarn-agent.dynamic.xml", levelFile("dynamic"));
    Poco::AutoPtr<Poco::Util::LayeredConfiguration> config(new Poco::Util::LayeredConfiguration);
    ProgramConfig files(*config, "quarn-agent", kEmptyProgramText, true);
    // A dynamic file alone is not enough: with neither the common nor the program's file present,
    // nothing is loaded. An empty path likewise gives false.
    EXPECT_FALSE(files.loadFromDirectory(tree.path("config")));
    EXPECT_FALSE(files.loadFromDirectory(""));
    EXPECT_FALSE(config->hasProperty("logging.level"));
    // No dynamic layer is attached when loading fails.
    EXPECT_TRUE(files.getDynamicConfig().isNull());
}

// A file of any account but root and this program's own at the common or the
// program's file is never read, and the error names it and what fixes it.
TEST(ProgramConfig, AFileOfAnotherAccountIsNotReadAndTheErrorSaysWhatFixesIt)
{
    // Only root can chown a file to another account.
    if (::geteuid() != 0)
        GTEST_SKIP() << "a file of another account needs root to be made";
    for (const char* name : {"quarn-common.xml", "quarn-agent.xml"})
    {
        SCOPED_TRACE(name);
        TempTree tree;
        tree.write("config/quarn-common.xml", levelFile("common"));
        tree.write("config/quarn-agent.xml", levelFile("program"));
        tree.write("config/quarn-agent.dynamic.xml", levelFile("dynamic"));
        const std::string planted = tree.path(std::string("config/") + name);
        // Gives both owner and group to kOtherAccount, so neither root nor this program's account
        // owns the file.
        ASSERT_EQ(::chown(planted.c_str(), kOtherAccount, kOtherAccount), 0);
        Poco::AutoPtr<Poco::Util::LayeredConfiguration> config(new Poco::Util::LayeredConfiguration);
        ProgramConfig files(*config, "quarn-agent", kEmptyProgramText, true);

        try
        {
            // Expected to throw before any layer is added; the next line runs only if nothing was
            // thrown.
            files.loadFromDirectory(tree.path("config"));
            ADD_FAILURE() << "read";
        }
        catch (const Poco::FileAccessDeniedException& e)
        {
            EXPECT_NE(e.message().find("'" + planted + "'"), std::string::npos) << e.message();
            // The message gives the required ownership and mode, besides naming the file in
            // quotes.
            EXPECT_NE(e.message().find("root:quarn, mode 0640"), std::string::npos) << e.message();
        }
        // Even the files that were acceptable contribute nothing once a required file is refused.
        EXPECT_FALSE(config->hasProperty("logging.level"));
    }
}

// An optional file of another account (the secret's, the program's dynamic
// one, a dynamic file of a program that has none) stops no program: it goes
// on without it, and says why, naming it. The others' files still answer.
TEST(ProgramConfig, AnOptionalFileOfAnotherAccountIsLeftOutAndWhyIsKept)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a file of another account needs root to be made";
    const struct
    {
        const char* program;
        bool withDynamicLayer;
        const char* planted;
        // For the programs without a dynamic layer, the planted file is one they never open, so no
        // skip reason is expected.
        bool named; // the reason names the file (a file the program never looks at is not named)
    } cases[] = {
        {"quarn-agent", true, "quarn-agent.dynamic.xml", true},
        {"quarn-agent", true, "quarn-cluster-secret.xml", true},
        {"quarn-cl", false, "quarn-cl.dynamic.xml", false},
        {"quarn-scheduler", false, "quarn-scheduler.dynamic.xml", false},
    };
    for (const auto& plant : cases)
    {
        SCOPED_TRACE(plant.planted);
        TempTree tree;
        tree.write("config/quarn-common.xml", "<config><other>1</other></config>\n");
        tree.write(std::string("config/") + plant.program + ".xml", "<config><own>2</own></config>\n");
        // The planted file sets the secret, the uuid and the level, so a leak of any of them into
        // the configuration would show.
        tree.write(std::string("config/") + plant.planted,
                   "<config><cluster_secret_key>planted</cluster_secret_key><agent><uuid>planted</uuid>"
                   "</agent><logging><level>planted</level></logging></config>\n");
        const std::string planted = tree.path(std::string("config/") + plant.planted);
        ASSERT_EQ(::chown(planted.c_str(), kOtherAccount, kOtherAccount), 0);
        Poco::AutoPtr<Poco::Util::LayeredConfiguration> config(new Poco::Util::LayeredConfiguration);
        ProgramConfig files(*config, plant.program, kEmptyProgramText, plant.withDynamicLayer);

        // Loading still succeeds, and both the common and the program's keys answer.
        EXPECT_TRUE(files.loadFromDirectory(tree.path("config")));
        EXPECT_EQ(config->getString("other", ""), "1");
        EXPECT_EQ(config->getString("own", ""), "2");
        for (const char* key : {"cluster_secret_key", "agent.uuid", "logging.level"})
            EXPECT_FALSE(config->hasProperty(key)) << key;
        if (plant.named)
        {
            // Exactly one reason is recorded, naming the planted path in quotes.
            ASSERT_EQ(files.getSkippedFiles().size(), 1u);
            EXPECT_NE(files.getSkippedFiles().front().find("'" + planted + "'"), std::string::npos)
                << files.getSkippedFiles().front();
        }
        else
        {
            EXPECT_TRUE(files.getSkippedFiles().empty());
        }
    }
}

// The cluster secret's own file answers after quarn-common.xml (which an older
// installation or a private tree may still hold it in) and before the
// program's file; where this account cannot read it, the program goes on
// without it and without a word (a developer's hook needs no secret).
TEST(ProgramConfig, TheSecretsFileIsReadWhereItMayBe)
{
    TempTree tree;
    tree.write("config/quarn-common.xml", "<config><other>1</other></config>\n");
    tree.write("config/quarn-cluster-secret.xml",
               "<config><cluster_secret_key>from-its-file</cluster_secret_key></config>\n");
    tree.write("config/quarn-agent.xml",
               "<config><cluster_secret_key>program</cluster_secret_key></config>\n");
    Poco::AutoPtr<Poco::Util::LayeredConfiguration> config(new Poco::Util::LayeredConfiguration);
    ProgramConfig files(*config, "quarn-agent", kEmptyProgramText, false);
    ASSERT_TRUE(files.loadFromDirectory(tree.path("config")));
    // The secret's own file outranks the program's file, whose value is "program".
    EXPECT_EQ(config->getString("cluster_secret_key"), "from-its-file");
    EXPECT_EQ(files.getSecretConfigPath(), tree.path("config/quarn-cluster-secret.xml"));

    // Root can read a mode-0 file, so the unreadable case can't be made.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads every file";
    ::chmod(tree.path("config/quarn-cluster-secret.xml").c_str(), 0);
    Poco::AutoPtr<Poco::Util::LayeredConfiguration> unreadable(new Poco::Util::LayeredConfiguration);
    ProgramConfig without(*unreadable, "quarn-agent", kEmptyProgramText, false);
    ASSERT_TRUE(without.loadFromDirectory(tree.path("config")));
    // Without the secret's file, the program's value answers, and 765 confirms nothing was
    // recorded as skipped.
    EXPECT_EQ(unreadable->getString("cluster_secret_key"), "program");
    EXPECT_TRUE(without.getSkippedFiles().empty());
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
    // The folder now belongs to another account, so this program may not write defaults into it.
    ASSERT_EQ(::chown(configDirectory.c_str(), kOtherAccount, kOtherAccount), 0);
    paths.setInstallDataConfigPath(configDirectory);
    Poco::AutoPtr<Poco::Util::LayeredConfiguration> config(new Poco::Util::LayeredConfiguration);
    ProgramConfig files(*config, "quarn-agent", defaultAgentConfigText(), true);

    // Neither file exists and the folder is foreign, so load throws FileNotFoundException instead
    // of writing defaults.
    EXPECT_THROW(files.load(tree.path("empty-bin"), paths), Poco::FileNotFoundException);
    std::vector<std::string> names;
    Poco::File(configDirectory).list(names);
    EXPECT_TRUE(names.empty()) << names.front();

    // With the common file present, load still fails on the missing program file, and the error
    // names that file's path in quotes.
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
    // Neither the program's file nor its dynamic file was created by the failed loads.
    EXPECT_FALSE(Poco::File(configDirectory + "quarn-agent.xml").exists());
    EXPECT_FALSE(Poco::File(configDirectory + "quarn-agent.dynamic.xml").exists());
}
