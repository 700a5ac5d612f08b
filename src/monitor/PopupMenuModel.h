#pragma once

// The entries of the monitor's pop-up menu (shown by the window's client area
// and by the task-bar icon) for a given state: which entries exist, which are
// enabled and whether "Always On Top" is checked. The window turns it into a
// wxMenu; tests read it without a window.

#include <string>
#include <vector>

namespace Quarn::Monitor
{
enum MenuCommand : int
{
    ID_SHOW_WINDOW = 10001,
    ID_ALWAYS_ON_TOP = 10002,
    ID_SETTINGS = 10003,
    ID_PURGE_CACHE_TO_MAX_DISK_SPACE = 10005,
    ID_PURGE_CACHE = 10006,
    ID_PURGE_CACHE_ALL_AGENTS = 10007,
    ID_CREATE_CACHE_TEST_DATA = 10008,
    ID_EXIT = 10009,
};

struct PopupMenuEntry
{
    enum class Kind
    {
        Normal,
        Check,
        Separator,
        Submenu,
    };

    Kind kind = Kind::Normal;
    int id = 0; // 0 for separators and the submenu
    std::string label;
    bool enabled = true;
    bool checked = false;
    std::vector<PopupMenuEntry> entries; // the submenu's entries
};

struct PopupMenuState
{
    bool schedulerOnline = false;
    bool agentInstalled = false;
    bool schedulerInstalled = false;
    bool testDataEnabled = false;
    bool alwaysOnTop = false;
    // A cache command is still waiting for the scheduler: no other may start.
    bool cacheCommandUnderWay = false;
};

class PopupMenuModel
{
public:
    static std::vector<PopupMenuEntry> build(const PopupMenuState& state);
};
} // namespace Quarn::Monitor
