#pragma once

// What the monitor's GUI tests share: the display session and the private
// installation the test program runs in, pumping the GUI event loop, screenshots
// and what the window manager says about the window.

#include "GuiSession.h"
#include "support/TempTree.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <wx/image.h>

namespace Quarn::Monitor::Testing
{
struct GuiEnvironment
{
    GuiSession session;
    std::unique_ptr<TestSupport::TempTree> tree;
    bool wxStarted = false;
    std::string skipReason;
};

GuiEnvironment& guiEnvironment();

// Components the installer selected in the test program's installation.
inline constexpr const char* guiComponents = "agent,scheduler,monitor";
inline constexpr const char* guiAgentUuid = "6f1c2b3a-4d5e-4f60-8a7b-9c0d1e2f3a4b";

// Runs the GUI's pending events, idle handling and queued calls until the
// condition holds or the deadline passes. The default deadline is an upper bound
// for a loaded 2-core machine: a condition that holds returns at once.
bool pumpUntil(const std::function<bool()>& condition,
               std::chrono::seconds deadline = std::chrono::seconds(120));
// Runs the GUI's events for a while (for drawing that nothing can be waited for).
void pumpFor(std::chrono::milliseconds duration);
// Saves the image as <test output directory>/<name>.png and returns the path.
std::string saveImage(const wxImage& image, const std::string& name);
// Saves the whole screen as <test output directory>/<name>.png and returns the path.
std::string saveScreenshot(const std::string& name);
// The X window id of the top-level window with this title ("" when none), on
// this program's display or on the one the environment names.
std::string windowId(const std::string& title, const std::map<std::string, std::string>& environment = {});
// The same for the window of the process `pid` only: a window of another
// process with the same title (one of this test program's own) is passed over.
std::string windowIdOf(long pid, const std::string& title,
                       const std::map<std::string, std::string>& environment);
// The window manager's state atoms of the window (xprop _NET_WM_STATE).
std::string windowState(const std::string& id);
} // namespace Quarn::Monitor::Testing
