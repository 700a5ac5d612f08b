#include "monitor/MonitorIcons.h"

#include <wx/bitmap.h>

namespace Quarn::Monitor
{
wxIcon loadIcon(const std::string& name)
{
    const unsigned char* data = nullptr;
    std::size_t size = 0;
    wxIcon icon;
    if (findIconData(name, data, size))
        icon.CopyFromBitmap(wxBitmap::NewFromPNGData(data, size));
    return icon;
}
} // namespace Quarn::Monitor
