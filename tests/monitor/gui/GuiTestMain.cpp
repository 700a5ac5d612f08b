// The GUI test program's entry point: starts the display session and
// wxWidgets with the monitor's application object, runs the tests, and ends
// both. When the session cannot start, every GUI test skips.

#include "GuiTestSupport.h"
#include "monitor/QuarnApplication.h"
#include "platform/Platform.h"
#include "support/InstalledTree.h"

#include <Poco/Environment.h>
#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/Process.h>

#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/evtloop.h>
#include <wx/graphics.h>
#include <wx/image.h>
#include <wx/imagpng.h>
#include <wx/log.h>
#include <wx/taskbar.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

namespace Quarn::Monitor::Testing
{
// Function-local static, so main and every fixture reach one shared environment: main fills it
// before RUN_ALL_TESTS and empties it afterwards.
GuiEnvironment& guiEnvironment()
{
    static GuiEnvironment environment;
    return environment;
}

bool pumpUntil(const std::function<bool()>& condition, std::chrono::seconds deadline)
{
    // Each poll first runs one round of the GUI's work and then asks the condition, so the
    // condition sees what the GUI thread did meanwhile; pollUntil does the timing and gives the
    // result.
    return pollUntil(
        [&]
        {
            // Pending events and CallAfter calls first, then the toolkit's own events through
            // wxYield, then idle handlers.
            wxTheApp->ProcessPendingEvents();
            wxYield();
            wxTheApp->ProcessIdle();
            return condition();
        },
        deadline);
}

// GTK keeps one cairo surface for the root window, and cairo reuses the image
// it read from it last time: marking the surface dirty makes the next copy read
// the screen again. cairo is already loaded by GTK; its two functions are looked
// up at run time.
void forgetCachedScreen(wxScreenDC& screen)
{
    using GetTarget = void* (*)(void*);
    using MarkDirty = void (*)(void*);
    // Looked up once per process; when either symbol is not found the function does nothing.
    static auto getTarget = reinterpret_cast<GetTarget>(dlsym(RTLD_DEFAULT, "cairo_get_target"));
    static auto markDirty = reinterpret_cast<MarkDirty>(dlsym(RTLD_DEFAULT, "cairo_surface_mark_dirty"));
    // A screen DC without a graphics context has no cairo surface to mark, so the cached image
    // stays as it is.
    wxGraphicsContext* context = screen.GetGraphicsContext();
    if (context == nullptr || getTarget == nullptr || markDirty == nullptr)
        return;
    // The native context is the cairo_t; its target is the root window's surface that the next
    // Blit reads.
    if (void* cairo = context->GetNativeContext())
        markDirty(getTarget(cairo));
}

// Unlike pumpUntil there is no condition to end early: the loop runs the whole duration, e.g. 500
// ms gives up to about 50 rounds.
void pumpFor(std::chrono::milliseconds duration)
{
    const auto until = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < until)
    {
        wxTheApp->ProcessPendingEvents();
        wxYield();
        wxTheApp->ProcessIdle();
        // The 10 ms sleep keeps the loop from spinning while nothing is queued.
        wxMilliSleep(10);
    }
}

std::string saveImage(const wxImage& image, const std::string& name)
{
    // wxImage needs the PNG handler to save; it is added on the first call only and reused
    // afterwards.
    if (wxImage::FindHandler(wxBITMAP_TYPE_PNG) == nullptr)
        wxImage::AddHandler(new wxPNGHandler);
    // Creates the output directory and any missing parents, and does nothing when it already
    // exists.
    Poco::File(QUARN_GUI_OUTPUT_DIR).createDirectories();
    const std::string path = Poco::Path(std::string(QUARN_GUI_OUTPUT_DIR) + "/" + name + ".png").toString();
    // A failed save is a non-fatal failure that names the path; the path is returned either way.
    EXPECT_TRUE(image.SaveFile(path, wxBITMAP_TYPE_PNG)) << path;
    return path;
}

std::string saveScreenshot(const std::string& name)
{
    // Lets the window manager and the toolkit finish drawing first.
    pumpFor(std::chrono::milliseconds(500));
    // The pump above runs before the DC is made, so the copy reads the finished drawing.
    wxScreenDC screen;
    forgetCachedScreen(screen);
    const wxSize size = screen.GetSize();
    wxBitmap bitmap(size.GetWidth(), size.GetHeight());
    {
        // The memory DC's scope ends before ConvertToImage, which deselects the bitmap from it
        // first.
        wxMemoryDC memory(bitmap);
        memory.Blit(0, 0, size.GetWidth(), size.GetHeight(), &screen, 0, 0);
    }
    return saveImage(bitmap.ConvertToImage(), name);
}

std::string windowId(const std::string& title, const std::map<std::string, std::string>& environment)
{
    const TimedRun run =
        runWithDeadline(findProgram("wmctrl"), {"-l"}, environment, std::chrono::seconds(10));
    std::istringstream lines(run.output);
    std::string line;
    while (std::getline(lines, line))
    {
        // A line matches when it ends with the title; the id is everything before the first space,
        // and the first matching line wins.
        if (line.size() >= title.size() && line.compare(line.size() - title.size(), title.size(), title) == 0)
            return line.substr(0, line.find(' '));
    }
    return std::string();
}

std::string windowIdOf(long pid, const std::string& title,
                       const std::map<std::string, std::string>& environment)
{
    // Each line: id, desktop, process id, host, title.
    const TimedRun run =
        runWithDeadline(findProgram("wmctrl"), {"-l", "-p"}, environment, std::chrono::seconds(10));
    std::istringstream lines(run.output);
    std::string line;
    while (std::getline(lines, line))
    {
        std::istringstream fields(line);
        std::string id;
        std::string desktop;
        long owner = 0;
        // Lines whose first three fields do not parse, or whose process id is not pid, are skipped
        // before the title is compared.
        if (!(fields >> id >> desktop >> owner) || owner != pid)
            continue;
        if (line.size() >= title.size() && line.compare(line.size() - title.size(), title.size(), title) == 0)
            return id;
    }
    return std::string();
}

std::string windowState(const std::string& id)
{
    // Passes no extra variables, so xprop runs with this process's environment, which main has
    // pointed at the session's display.
    return runWithDeadline(findProgram("xprop"), {"-id", id, "_NET_WM_STATE"}, {}, std::chrono::seconds(10))
        .output;
}
} // namespace Quarn::Monitor::Testing

namespace
{
// Replaces wxWidgets' assertion handling: each assertion becomes a non-fatal gtest failure at the
// asserting source file and line, and the test goes on.
void failOnAssert(const wxString& file, int line, const wxString& function, const wxString& condition,
                  const wxString& message)
{
    ADD_FAILURE_AT(file.ToStdString().c_str(), line)
        << "wxWidgets assertion in " << function << ": " << condition << " " << message;
}
} // namespace

int main(int argc, char** argv)
{
    using namespace Quarn::Monitor::Testing;
    Quarn::Platform::ignoreSigPipe();
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests needs no display, so no session is started and no files are written.
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();

    GuiEnvironment& environment = guiEnvironment();
    // Every test's files live in this tree; the registry file records the components in
    // guiComponents as selected.
    environment.tree = std::make_unique<Quarn::TestSupport::TempTree>();
    environment.tree->write(
        "etc/opt/Quarn/registry/HKEY_LOCAL_MACHINE/SOFTWARE/WOW6432Node/Microsoft/Windows/"
        "CurrentVersion/Uninstall/Quarn_is1.reg",
        std::string("Inno Setup: Selected Components=") + guiComponents + "\n");
    std::unique_ptr<wxGUIEventLoop> loop;
    // The first argument is true here, and false in the program test that runs without a tray;
    // when starting fails, skipReason says why and every GUI test skips with it.
    if (environment.session.start(true, environment.skipReason))
    {
        // Copied into this process's environment so that wxWidgets and the tools started without
        // an environment of their own reach the session's display.
        for (const auto& [name, value] : environment.session.environment())
            Poco::Environment::set(name, value);
        wxSetAssertHandler(failOnAssert);
        // A logged error would otherwise open a modal box at the next idle
        // time and stop the run until somebody closed it.
        delete wxLog::SetActiveTarget(new wxLogStderr);
        // Set before wxEntryStart so the monitor's application object is the one that gets
        // initialised.
        wxApp::SetInstance(new Quarn::Monitor::QuarnApplication);
        // wxWidgets gets only the program name, so none of the command-line arguments reach its
        // own parsing.
        int wxArgc = 1;
        char* wxArgv[] = {argv[0], nullptr};
        environment.wxStarted = wxEntryStart(wxArgc, wxArgv);
        if (environment.wxStarted)
        {
            // No MainLoop runs, so this loop is made active by hand for wxYield and the pumping
            // functions to work in.
            loop = std::make_unique<wxGUIEventLoop>();
            wxEventLoopBase::SetActive(loop.get());
            // Waits for the tray's appearance for up to 60 s; the result is ignored, so the tests
            // run either way.
            pumpUntil([] { return wxTaskBarIcon::IsAvailable(); }, std::chrono::seconds(60));
        }
        else
        {
            environment.skipReason = "wxWidgets could not open the display";
        }
    }
    // Runs even when the session or wxWidgets did not start; the fixtures then skip with
    // skipReason.
    const int result = RUN_ALL_TESTS();
    if (environment.wxStarted)
    {
        // Teardown runs in reverse: the loop is deactivated before it is destroyed, wxWidgets ends
        // before the display session, and the tree goes last.
        wxEventLoopBase::SetActive(nullptr);
        loop.reset();
        wxEntryCleanup();
    }
    environment.session.stop();
    environment.tree.reset();
    return result;
}
