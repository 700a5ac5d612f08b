#include "monitor/ClientPanel.h"

#include "monitor/MainFrame.h"
#include "monitor/PopupMenuModel.h"

#include <memory>

namespace Quarn::Monitor
{
ClientPanel::ClientPanel(MainFrame* owner) : wxPanel(owner), frame(owner)
{
    Bind(wxEVT_RIGHT_UP, &ClientPanel::onRightUp, this);
    for (int id : {ID_ALWAYS_ON_TOP, ID_SETTINGS, ID_PURGE_CACHE_TO_MAX_DISK_SPACE, ID_PURGE_CACHE,
                   ID_PURGE_CACHE_ALL_AGENTS, ID_CREATE_CACHE_TEST_DATA, ID_EXIT})
        Bind(wxEVT_MENU, &ClientPanel::onMenuCommand, this, id);
}

void ClientPanel::onRightUp(wxMouseEvent& event)
{
    std::unique_ptr<wxMenu> menu(frame->createPopupMenu());
    PopupMenu(menu.get(), event.GetPosition());
}

// "Show window" has no effect here: the window is already in front of the user.
void ClientPanel::onMenuCommand(wxCommandEvent& event)
{
    if (event.GetId() == ID_SHOW_WINDOW || !frame->runMenuCommand(event.GetId()))
        event.Skip();
}
} // namespace Quarn::Monitor
