#pragma once

// The monitor's icon in the desktop's notification area: the same pop-up menu
// as the window, a left double click that minimises or restores the window, and
// the window's always-on-top state (the window manager's keep-above).

#include <wx/taskbar.h>

namespace Quarn::Monitor
{
class MainFrame;

class QuarnTaskBarIcon : public wxTaskBarIcon
{
public:
    // Applies the always-on-top flag to the frame at once.
    QuarnTaskBarIcon(MainFrame* owner, bool onTop);

    bool isAlwaysOnTop() const { return alwaysOnTop; }
    void setFrame(MainFrame* newFrame) { frame = newFrame; }
    void toggleAlwaysOnTop();
    // Keep-above on or off with the frame's position and size unchanged.
    void applyAlwaysOnTop();
    // Minimises the window, or restores, raises and focuses it.
    void toggleShowWindow();
    bool isWindowIconized() const { return windowIconized; }

    // Carries out a command of the pop-up menu as a choice in it would.
    void onMenuCommand(wxCommandEvent& event);

protected:
    wxMenu* CreatePopupMenu() override;

private:
    void onLeftDoubleClick(wxTaskBarIconEvent& event);

    MainFrame* frame;
    bool alwaysOnTop;
    bool windowIconized = false;
};
} // namespace Quarn::Monitor
