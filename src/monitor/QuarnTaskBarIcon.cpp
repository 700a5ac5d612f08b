/*
 * Links a notification-area icon to a main frame. The pop-up menu comes from the frame, and menu
 * commands other than show-window go to the frame's runMenuCommand. The icon keeps its own record
 * of the frame's always-on-top and minimised states and applies them to the frame.
 */
#include "monitor/QuarnTaskBarIcon.h"

#include "monitor/MainFrame.h"
#include "monitor/PopupMenuModel.h"

namespace Quarn::Monitor
{
QuarnTaskBarIcon::QuarnTaskBarIcon(MainFrame* owner, bool onTop) : frame(owner), alwaysOnTop(onTop)
{
    Bind(wxEVT_TASKBAR_LEFT_DCLICK, &QuarnTaskBarIcon::onLeftDoubleClick, this);
    // Every item of the pop-up menu routes to onMenuCommand.
    for (int id : {ID_SHOW_WINDOW, ID_ALWAYS_ON_TOP, ID_SETTINGS, ID_PURGE_CACHE_TO_MAX_DISK_SPACE,
                   ID_PURGE_CACHE, ID_PURGE_CACHE_ALL_AGENTS, ID_CREATE_CACHE_TEST_DATA, ID_EXIT})
        Bind(wxEVT_MENU, &QuarnTaskBarIcon::onMenuCommand, this, id);
    applyAlwaysOnTop();
}

wxMenu* QuarnTaskBarIcon::CreatePopupMenu()
{
    return frame->createPopupMenu();
}

void QuarnTaskBarIcon::toggleAlwaysOnTop()
{
    alwaysOnTop = !alwaysOnTop;
    applyAlwaysOnTop();
}

void QuarnTaskBarIcon::applyAlwaysOnTop()
{
    // Changing the style flag can move or resize the window, so the rectangle is saved first and
    // put back if it changed.
    const wxRect rect = frame->GetRect();
    const long style = frame->GetWindowStyleFlag();
    const long wanted = alwaysOnTop ? (style | wxSTAY_ON_TOP) : (style & ~static_cast<long>(wxSTAY_ON_TOP));
    if (wanted != style)
        frame->SetWindowStyleFlag(wanted);
    if (frame->GetRect() != rect)
        frame->SetSize(rect);
}

void QuarnTaskBarIcon::toggleShowWindow()
{
    // The state comes from the icon's own flag, not from the frame, and is flipped before it is
    // applied.
    windowIconized = !windowIconized;
    frame->Iconize(windowIconized);
    // Raising presents the window on GTK, which would undo a minimise: the
    // window is raised only when it is restored.
    if (!windowIconized)
        frame->Raise();
    frame->Show(true);
    if (!windowIconized)
        frame->SetFocus();
}

void QuarnTaskBarIcon::onLeftDoubleClick(wxTaskBarIconEvent&)
{
    toggleShowWindow();
}

void QuarnTaskBarIcon::onMenuCommand(wxCommandEvent& event)
{
    if (event.GetId() == ID_SHOW_WINDOW)
        toggleShowWindow();
    else if (!frame->runMenuCommand(event.GetId()))
        event.Skip();
}
} // namespace Quarn::Monitor
