/*
 * Builds the pop-up menu as plain data from a PopupMenuState. The entries come in a fixed order
 * with separators between them, including a checkable Always On Top entry and a Cache submenu.
 * Whether the cache commands are enabled depends on the scheduler's state and on what is
 * installed.
 */
#include "monitor/PopupMenuModel.h"

#include "monitor/MonitorTexts.h"

namespace Quarn::Monitor
{
namespace
{
// Creates a Normal, unchecked entry; only the label, the id and whether it is enabled are set.
PopupMenuEntry item(int id, const char* label, bool enabled = true)
{
    PopupMenuEntry entry;
    entry.id = id;
    entry.label = label;
    entry.enabled = enabled;
    return entry;
}

PopupMenuEntry separator()
{
    PopupMenuEntry entry;
    entry.kind = PopupMenuEntry::Kind::Separator;
    return entry;
}
} // namespace

std::vector<PopupMenuEntry> PopupMenuModel::build(const PopupMenuState& state)
{
    // For example, with the scheduler online, no command under way, the agent installed and the
    // scheduler not installed, both agent purges are enabled and Purge all Agents is disabled; a
    // command under way disables all of them.
    const bool cacheCommands = state.schedulerOnline && !state.cacheCommandUnderWay;
    const bool agentCommands = cacheCommands && state.agentInstalled;
    const bool clusterCommands = cacheCommands && state.schedulerInstalled;

    PopupMenuEntry alwaysOnTop = item(ID_ALWAYS_ON_TOP, Texts::MENU_ALWAYS_ON_TOP);
    alwaysOnTop.kind = PopupMenuEntry::Kind::Check;
    alwaysOnTop.checked = state.alwaysOnTop;

    PopupMenuEntry cache;
    cache.kind = PopupMenuEntry::Kind::Submenu;
    cache.label = Texts::MENU_CACHE;
    cache.entries = {item(ID_PURGE_CACHE_TO_MAX_DISK_SPACE, Texts::MENU_PURGE_TO_MAX, agentCommands),
                     item(ID_PURGE_CACHE, Texts::MENU_PURGE, agentCommands),
                     item(ID_PURGE_CACHE_ALL_AGENTS, Texts::MENU_PURGE_ALL, clusterCommands)};
    // The test-data entry exists only when testDataEnabled, comes last in the submenu, and is
    // still disabled unless agentCommands holds.
    if (state.testDataEnabled)
        cache.entries.push_back(item(ID_CREATE_CACHE_TEST_DATA, Texts::MENU_CREATE_TEST_DATA, agentCommands));

    // Show, Settings and Exit are always enabled; the list also ends with a separator after Exit.
    return {item(ID_SHOW_WINDOW, Texts::MENU_SHOW_WINDOW),
            separator(),
            alwaysOnTop,
            separator(),
            item(ID_SETTINGS, Texts::MENU_SETTINGS),
            separator(),
            cache,
            separator(),
            item(ID_EXIT, Texts::MENU_EXIT),
            separator()};
}
} // namespace Quarn::Monitor
