/*
 * Tests PopupMenuModel::build, which turns a PopupMenuState into a list of PopupMenuEntry values
 * that may nest. The first test fixes the order, labels and check mark of the entries and the
 * contents of the Cache submenu. The parameterized test builds the menu for all 32 combinations of
 * five state flags and checks which commands are enabled, going through enabledById, which
 * flattens the tree into a map from id to enabled flag.
 */
#include "monitor/PopupMenuModel.h"

#include <gtest/gtest.h>

#include <map>

namespace Quarn::Monitor
{
namespace
{
using Kind = PopupMenuEntry::Kind;

// Recurses into submenus and keeps only their children, so a submenu's own id is not recorded and
// separators are skipped. insert keeps an id already recorded, whereas operator[] on a plain entry
// overwrites it.
std::map<int, bool> enabledById(const std::vector<PopupMenuEntry>& entries)
{
    std::map<int, bool> enabled;
    for (const PopupMenuEntry& entry : entries)
    {
        if (entry.kind == Kind::Submenu)
        {
            auto inner = enabledById(entry.entries);
            enabled.insert(inner.begin(), inner.end());
        }
        else if (entry.kind != Kind::Separator)
        {
            enabled[entry.id] = entry.enabled;
        }
    }
    return enabled;
}

TEST(PopupMenuModelTest, TheMenuHasItsEntriesInOrderWithTheCacheSubmenu)
{
    PopupMenuState state;
    state.alwaysOnTop = true;
    const auto entries = PopupMenuModel::build(state);
    // The list ends with a separator after Exit, and the Cache submenu sits at index 6 between
    // separators.
    const std::vector<std::pair<Kind, std::string>> expected{{Kind::Normal, "&Show Quarn Monitor window"},
                                                             {Kind::Separator, ""},
                                                             {Kind::Check, "&Always On Top"},
                                                             {Kind::Separator, ""},
                                                             {Kind::Normal, "Se&ttings"},
                                                             {Kind::Separator, ""},
                                                             {Kind::Submenu, "&Cache"},
                                                             {Kind::Separator, ""},
                                                             {Kind::Normal, "E&xit"},
                                                             {Kind::Separator, ""}};
    ASSERT_EQ(entries.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ(entries[i].kind, expected[i].first) << i;
        EXPECT_EQ(entries[i].label, expected[i].second) << i;
    }
    EXPECT_TRUE(entries[2].checked);
    // A default-constructed state leaves Always On Top unchecked.
    EXPECT_FALSE(PopupMenuModel::build(PopupMenuState{})[2].checked);
    const std::vector<std::string> cacheLabels{"&Purge Cache on this Agent to Max Disk Space",
                                               "&Purge all Cache on this Agent",
                                               "Purge all Cache on &all Agents"};
    // The default state has test data disabled, so the submenu holds only the three purge entries.
    ASSERT_EQ(entries[6].entries.size(), cacheLabels.size());
    for (size_t i = 0; i < cacheLabels.size(); ++i)
        EXPECT_EQ(entries[6].entries[i].label, cacheLabels[i]);
}

struct EnablingCase
{
    bool online;
    bool agent;
    bool scheduler;
    bool testData;
    bool underWay;
};

class PopupMenuEnablingTest : public ::testing::TestWithParam<EnablingCase>
{
};

TEST_P(PopupMenuEnablingTest, CacheEntriesFollowTheSchedulerAndTheInstalledComponents)
{
    const EnablingCase& c = GetParam();
    PopupMenuState state;
    state.schedulerOnline = c.online;
    state.agentInstalled = c.agent;
    state.schedulerInstalled = c.scheduler;
    state.testDataEnabled = c.testData;
    state.cacheCommandUnderWay = c.underWay;
    const auto enabled = enabledById(PopupMenuModel::build(state));

    for (int id : {ID_SHOW_WINDOW, ID_ALWAYS_ON_TOP, ID_SETTINGS, ID_EXIT})
        EXPECT_TRUE(enabled.at(id)) << id;
    // The per-agent commands need the scheduler online, the agent installed and no cache command
    // under way; the all-agents purge needs the scheduler installed in place of the agent.
    const bool agentCommands = c.online && c.agent && !c.underWay;
    EXPECT_EQ(enabled.at(ID_PURGE_CACHE_TO_MAX_DISK_SPACE), agentCommands);
    EXPECT_EQ(enabled.at(ID_PURGE_CACHE), agentCommands);
    EXPECT_EQ(enabled.at(ID_PURGE_CACHE_ALL_AGENTS), c.online && c.scheduler && !c.underWay);
    // The test-data entry exists only when test data is enabled, and it then follows the same rule
    // as the other per-agent commands.
    EXPECT_EQ(enabled.count(ID_CREATE_CACHE_TEST_DATA), c.testData ? 1u : 0u);
    if (c.testData)
    {
        EXPECT_EQ(enabled.at(ID_CREATE_CACHE_TEST_DATA), agentCommands);
    }
}

std::vector<EnablingCase> allStates()
{
    std::vector<EnablingCase> cases;
    // Bit 0 is online, bit 1 agent, bit 2 scheduler, bit 3 test data and bit 4 under way. For
    // example, 19 = 16 + 2 + 1 gives online, agent and under way, so every agent command is
    // disabled.
    for (int bits = 0; bits < 32; ++bits)
        cases.push_back(
            {(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0, (bits & 8) != 0, (bits & 16) != 0});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(OnlineComponentsTestData, PopupMenuEnablingTest, ::testing::ValuesIn(allStates()));
} // namespace
} // namespace Quarn::Monitor
