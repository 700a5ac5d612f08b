/*
 * Turns the PNG data compiled into the program into wxIcons, rescaled to a square size when one is
 * asked for.
 */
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
    // Decoding PNG data needs the PNG image handler; it is added only on the first call, because
    // later calls find it already registered.
    if (wxImage::FindHandler(wxBITMAP_TYPE_PNG) == nullptr)
        wxImage::AddHandler(new wxPNGHandler);
    if (findIconData(name, data, size))
        icon.CopyFromBitmap(wxBitmap::NewFromPNGData(data, size));
    return icon;
}

wxIcon loadIcon(const std::string& name, int side)
{
    wxIcon icon = loadIcon(name);
    // An invalid icon, or one already side x side, is returned as it is; for example a 32x32 icon
    // asked for at 32 is not rescaled.
    if (!icon.IsOk() || (icon.GetWidth() == side && icon.GetHeight() == side))
        return icon;
    wxImage image = wxBitmap(icon).ConvertToImage();
    // Both sides are set to `side`, so a source that is not square loses its aspect ratio; for
    // example 48x32 becomes 16x16.
    image.Rescale(side, side, wxIMAGE_QUALITY_HIGH);
    wxIcon scaled;
    scaled.CopyFromBitmap(wxBitmap(image));
    return scaled;
}
} // namespace Quarn::Monitor
