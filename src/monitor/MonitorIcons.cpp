#include "monitor/MonitorIcons.h"

#include <wx/bitmap.h>
#include <wx/image.h>
#include <wx/imagpng.h>

namespace Quarn::Monitor
{
wxIcon loadIcon(const std::string& name)
{
    const unsigned char* data = nullptr;
    std::size_t size = 0;
    wxIcon icon;
    if (wxImage::FindHandler(wxBITMAP_TYPE_PNG) == nullptr)
        wxImage::AddHandler(new wxPNGHandler);
    if (findIconData(name, data, size))
        icon.CopyFromBitmap(wxBitmap::NewFromPNGData(data, size));
    return icon;
}
} // namespace Quarn::Monitor
