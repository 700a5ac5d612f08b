// The monitor's entry point: wxWidgets' assertion handler off, its log level
// Info, then the application. What the command line asks that shows no window
// is done before the toolkit starts, so it works without a display.

#include "monitor/QuarnApplication.h"
#include "platform/Platform.h"

#include <wx/log.h>

#include <optional>

wxIMPLEMENT_APP_NO_MAIN(Quarn::Monitor::QuarnApplication);

int main(int argc, char** argv)
{
    Quarn::Platform::ignoreSigPipe();
    wxDisableAsserts();
    wxLog::SetLogLevel(wxLOG_Info);
    // wxWidgets takes the application object over and deletes it at its end.
    auto* application = new Quarn::Monitor::QuarnApplication;
    wxApp::SetInstance(application);
    const std::optional<int> exitCode = application->runWithoutWindow(argc, argv);
    if (exitCode)
    {
        wxApp::SetInstance(nullptr);
        delete application;
        return *exitCode;
    }
    return wxEntry(argc, argv);
}
