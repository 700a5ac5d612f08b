/*
 * Tests how InstallPaths resolves seven folders and which components are selected. Every test
 * first makes a TempTree: the expected default folders lie under the tree's root, and registry
 * keys are files written into it. A freshly built InstallPaths reads those key files, so a key
 * must be written before the object is constructed. applyConfig then moves the data folders
 * according to configuration values. Some checks walk a table of cases, so one test covers many
 * inputs.
 */
#include "utils/InstallPaths.h"

#include "platform/Registry.h"
#include "support/LogCapture.h"
#include "support/TempTree.h"

#include <Poco/AutoPtr.h>
#include <Poco/Util/MapConfiguration.h>

#include <gtest/gtest.h>

using namespace Quarn;
using Quarn::TestSupport::TempTree;
using Quarn::Utils::InstallPaths;

namespace
{
// The seven folders, in the order that pathsOf fills them.
struct Paths
{
    std::string install, bin, data, config, logs, workTemp, cache;
};

// The brace order here must match the field order of Paths, or every comparison shifts by one
// field.
Paths pathsOf(const InstallPaths& p)
{
    return {p.getInstallPath(),           p.getInstallBinPath(),      p.getInstallDataPath(),
            p.getInstallDataConfigPath(), p.getInstallDataLogsPath(), p.getInstallDataWorkTempPath(),
            p.getInstallDataCachePath()};
}

// Compares field by field, so a failure names the one folder that differs.
void expectPaths(const InstallPaths& p, const Paths& expected)
{
    Paths actual = pathsOf(p);
    EXPECT_EQ(actual.install, expected.install);
    EXPECT_EQ(actual.bin, expected.bin);
    EXPECT_EQ(actual.data, expected.data);
    EXPECT_EQ(actual.config, expected.config);
    EXPECT_EQ(actual.logs, expected.logs);
    EXPECT_EQ(actual.workTemp, expected.workTemp);
    EXPECT_EQ(actual.cache, expected.cache);
}

// filePathOf gives the key's file as a full path under the tree's root. Skipping the root's length
// plus one character drops the root and its separating slash, leaving the relative path that
// tree.write expects. This only works if the key's file lies under the root.
void writeKey(const TempTree& tree, const std::string& key, const std::string& lines)
{
    std::string file = Platform::RegistryKey::filePathOf(key);
    tree.write(file.substr(tree.root().size() + 1), lines);
}

// Every default ends in a slash. The data subfolders are the data folder plus config/, logs/,
// work-temp/ and cache/.
Paths defaults(const TempTree& tree)
{
    const std::string data = tree.root() + "/var/opt/Quarn/";
    return {tree.root() + "/opt/Quarn/",
            tree.root() + "/opt/Quarn/bin/",
            data,
            data + "config/",
            data + "logs/",
            data + "work-temp/",
            data + "cache/"};
}
} // namespace

TEST(InstallPaths, DefaultsComeFromTheWellKnownFolders)
{
    TempTree tree;
    InstallPaths paths;
    expectPaths(paths, defaults(tree));
    EXPECT_FALSE(paths.isComponentSelected("agent"));
}

// Values are read in a fixed order, and the first missing one ends the reading. In the first case,
// InstallDataPath is missing, so /c/ is ignored; the \r\n endings are dropped, giving "/x" rather
// than "/x\r". Without InstallPath nothing applies. A value is split at its first '=', which keeps
// "/a=b/". An empty file leaves the defaults. Values keep their trailing slash or its absence
// exactly as written.
TEST(InstallPaths, RegistryValuesApplyUpToTheFirstMissingOne)
{
    TempTree tree;
    const Paths d = defaults(tree);
    struct Case
    {
        std::string values;
        Paths expected;
    };
    const std::string allButInstallPath = "InstallBinPath=/x/bin/\nInstallDataPath=/d/\n"
                                          "InstallDataConfigPath=/d/c/\nInstallDataLogsPath=/d/l/\n"
                                          "InstallDataWorkTempPath=/d/w/\nInstallDataCachePath=/d/k/\n";
    const Case cases[] = {
        {"InstallPath=/x\r\nInstallBinPath=/x/bin\r\nInstallDataConfigPath=/c/\r\n",
         {"/x", "/x/bin", d.data, d.config, d.logs, d.workTemp, d.cache}},
        {allButInstallPath, d},
        {"InstallPath=/x/\nInstallBinPath=/x/bin/\nInstallDataPath=/data\n",
         {"/x/", "/x/bin/", "/data", d.config, d.logs, d.workTemp, d.cache}},
        {"InstallPath=/x/\n" + allButInstallPath,
         {"/x/", "/x/bin/", "/d/", "/d/c/", "/d/l/", "/d/w/", "/d/k/"}},
        {"InstallPath=/a=b/\nnot a value line\n",
         {"/a=b/", d.bin, d.data, d.config, d.logs, d.workTemp, d.cache}},
        {"", d},
    };
    for (const auto& c : cases)
    {
        // Each case overwrites the same key file, and a fresh InstallPaths reads only that case's
        // values.
        writeKey(tree, InstallPaths::INSTALL_KEY, c.values);
        SCOPED_TRACE(c.values);
        expectPaths(InstallPaths(), c.expected);
    }
}

// The list is split at commas and each item trimmed, so " scheduler" matches. Comparison is exact
// and case-sensitive, so "Agent" fails. The empty item between ",," does not make "" count as
// selected.
TEST(InstallPaths, SelectedComponentsAreTrimmedAndCompareExactly)
{
    TempTree tree;
    writeKey(tree, InstallPaths::UNINSTALL_KEY,
             "DisplayName=Quarn\nInno Setup: Selected Components=agent, scheduler,,docs\r\n");
    InstallPaths paths;
    EXPECT_TRUE(paths.isComponentSelected(InstallPaths::COMPONENT_AGENT));
    EXPECT_TRUE(paths.isComponentSelected(InstallPaths::COMPONENT_SCHEDULER));
    EXPECT_TRUE(paths.isComponentSelected(InstallPaths::COMPONENT_DOCS));
    EXPECT_FALSE(paths.isComponentSelected("Agent"));
    EXPECT_FALSE(paths.isComponentSelected(InstallPaths::COMPONENT_MONITOR));
    EXPECT_FALSE(paths.isComponentSelected(""));

    // Without the components value, nothing is selected, even after an earlier read selected
    // "agent".
    writeKey(tree, InstallPaths::UNINSTALL_KEY, "DisplayName=Quarn\n");
    EXPECT_FALSE(InstallPaths().isComponentSelected("agent"));
}

// data_directory_path replaces the data folder as given, and the four subfolders are derived from
// it with a slash added where needed. For example, "/build/data" gives "/build/data/config/". The
// cache and logging values override one folder each, as given. The install and bin folders never
// move.
TEST(InstallPaths, ConfigurationMovesTheDataDirectory)
{
    TempTree tree;
    const Paths d = defaults(tree);
    struct Case
    {
        std::vector<std::pair<std::string, std::string>> settings;
        Paths expected;
    };
    const Case cases[] = {
        {{}, d},
        {{{"data_directory_path", "/build/data"}},
         {d.install, d.bin, "/build/data", "/build/data/config/", "/build/data/logs/",
          "/build/data/work-temp/", "/build/data/cache/"}},
        {{{"data_directory_path", "/build/data/"}, {"cache.cache_directory_path", "/fast/cache"}},
         {d.install, d.bin, "/build/data/", "/build/data/config/", "/build/data/logs/",
          "/build/data/work-temp/", "/fast/cache"}},
        {{{"logging.output_directory_path", "/logs"}},
         {d.install, d.bin, d.data, d.config, "/logs", d.workTemp, d.cache}},
    };
    for (const auto& c : cases)
    {
        Poco::AutoPtr<Poco::Util::MapConfiguration> config(new Poco::Util::MapConfiguration);
        for (const auto& [key, value] : c.settings)
            config->setString(key, value);
        InstallPaths paths;
        paths.applyConfig(*config);
        expectPaths(paths, c.expected);
    }
}

// A configured data folder equal to the registry's keeps the registry's own subfolders instead of
// deriving config/ and the rest.
TEST(InstallPaths, UnchangedDataDirectoryKeepsRegistrySubdirectories)
{
    TempTree tree;
    writeKey(tree, InstallPaths::INSTALL_KEY,
             "InstallPath=/x/\nInstallBinPath=/x/bin/\nInstallDataPath=/d/\nInstallDataConfigPath=/cfg/\n"
             "InstallDataLogsPath=/l/\nInstallDataWorkTempPath=/w/\nInstallDataCachePath=/k/\n");
    Poco::AutoPtr<Poco::Util::MapConfiguration> config(new Poco::Util::MapConfiguration);
    config->setString("data_directory_path", "/d/");
    InstallPaths paths;
    paths.applyConfig(*config);
    expectPaths(paths, {"/x/", "/x/bin/", "/d/", "/cfg/", "/l/", "/w/", "/k/"});

    // A setter still overrides the configuration value afterwards.
    paths.setInstallDataConfigPath("/opt/Quarn/bin/");
    EXPECT_EQ(paths.getInstallDataConfigPath(), "/opt/Quarn/bin/");
}

TEST(InstallPaths, AnEmptyFolderGivesRelativePaths)
{
    // The well-known folders are never empty here, so check the derivation on
    // its own: an empty data directory in the configuration.
    TempTree tree;
    Poco::AutoPtr<Poco::Util::MapConfiguration> config(new Poco::Util::MapConfiguration);
    config->setString("data_directory_path", "");
    InstallPaths paths;
    paths.applyConfig(*config);
    // An empty data folder plus "logs/" gives a relative path.
    EXPECT_EQ(paths.getInstallDataLogsPath(), "logs/");
}

// A value that refers to itself cannot be expanded, so reading it throws.
TEST(InstallPaths, UnreadableConfigurationValueThrowsAfterTheLogLine)
{
    TempTree tree;
    Poco::AutoPtr<Poco::Util::MapConfiguration> config(new Poco::Util::MapConfiguration);
    config->setString("data_directory_path", "/d");
    config->setString("cache.cache_directory_path", "${cache.cache_directory_path}");
    TestSupport::LogCapture log;
    InstallPaths paths;
    EXPECT_THROW(paths.applyConfig(*config), Poco::Exception);
    // Exactly one log line names the key before the exception leaves applyConfig.
    EXPECT_EQ(log.count("Error reading Config file for key 'cache.cache_directory_path'"), 1u);
    // The data folder was already applied before the cache value failed, so it stays moved to
    // "/d".
    EXPECT_EQ(paths.getInstallDataPath(), "/d");
}
