#pragma once

// The client area of the main window: a plain panel that shows the monitor's
// pop-up menu on a right click and carries out its commands.

#include <wx/panel.h>

namespace Quarn::Monitor
{
class MainFrame;

class ClientPanel : public wxPanel
{
public:
    explicit ClientPanel(MainFrame* owner);

    // Carries out a command of the pop-up menu as a choice in it would.
    void onMenuCommand(wxCommandEvent& event);

private:
    void onRightUp(wxMouseEvent& event);

    MainFrame* frame;
};
} // namespace Quarn::Monitor
