// The monitor's entry point: wxWidgets' assertion handler off, its log level
// Info, then the application.

#include "monitor/QuarnApplication.h"
#include "platform/Platform.h"

#include <wx/log.h>

wxIMPLEMENT_APP_NO_MAIN(Quarn::Monitor::QuarnApplication);

int main(int argc, char** argv)
{
    Quarn::Platform::ignoreSigPipe();
    wxDisableAsserts();
    wxLog::SetLogLevel(wxLOG_Info);
    const int result = wxEntry(argc, argv);
    return Quarn::Monitor::QuarnApplication::exitCode(result);
}
