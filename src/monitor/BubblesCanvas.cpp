/*
 * Draws the cluster canvas from the layout that CanvasModel produces. Paint events, resizes and
 * renderTo all lead into draw, which wraps the DC in a Cairo graphics context when a renderer is
 * set. drawOn then takes its colours and fonts from the frame, holds the model's mutex for the
 * whole layout, draws each bubble, and marks the model painted so that later change checks compare
 * against this paint. update only asks for a repaint when the model reports a change. Mouse motion
 * is answered with the model's tooltips, and a right click opens the frame's pop-up menu, whose
 * commands come back through onMenuCommand.
 */
#include "monitor/BubblesCanvas.h"

#include "monitor/CanvasPalette.h"
#include "monitor/MainFrame.h"
#include "monitor/MonitorIcons.h"
#include "monitor/MonitorTexts.h"
#include "monitor/PopupMenuModel.h"
#include "utils/Logging.h"

#include <Poco/Logger.h>
#include <Poco/Stopwatch.h>

#include <wx/dcbuffer.h>
#include <wx/dcclient.h>
#include <wx/dcgraph.h>
#include <wx/dcmemory.h>

#include <cmath>
#include <memory>

namespace Quarn::Monitor
{
namespace
{
// Size asked of loadIcon; drawAgentNode lifts the icon by the same 16 pixels as a literal.
constexpr int kWarningIconSide = 16;

// True when the root logger lets debug or trace messages through, because Poco's priority numbers
// rise as severity falls; the model then builds the long labels with queue figures.
bool debugLabels()
{
    return Poco::Logger::root().getLevel() >= Poco::Message::PRIO_DEBUG;
}

wxSize textExtent(wxDC& dc, const std::string& text)
{
    wxCoord width = 0;
    wxCoord height = 0;
    dc.GetTextExtent(text, &width, &height);
    return wxSize(width, height);
}

// NodeRect and wxRect take the same four fields in the same order.
wxRect toRect(const NodeRect& rect)
{
    return wxRect(rect.x, rect.y, rect.width, rect.height);
}
} // namespace

BubblesCanvas::BubblesCanvas(MainFrame* owner) : frame(owner)
{
    // Set before the window exists: the panel is never erased, every pixel is painted.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Create(owner, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE | wxTAB_TRAVERSAL);
    // GetCairoRenderer returns null where Cairo is not available; draw then falls back to drawing
    // straight on the DC.
    renderer = wxGraphicsRenderer::GetCairoRenderer();
    normalFont = GetFont();
    // Only a starting value: drawOn derives both fonts again from the DC on every paint.
    smallFont = normalFont;
    warningIcon = loadIcon(Texts::ICON_WARNING, kWarningIconSide);

    Bind(wxEVT_PAINT, &BubblesCanvas::onPaint, this);
    Bind(wxEVT_SIZE, &BubblesCanvas::onSize, this);
    Bind(wxEVT_ERASE_BACKGROUND, &BubblesCanvas::onEraseBackground, this);
    Bind(wxEVT_MOTION, &BubblesCanvas::onMouseMotion, this);
    Bind(wxEVT_RIGHT_UP, &BubblesCanvas::onRightUp, this);
    // Each listed pop-up command id is routed to onMenuCommand, which hands it to the frame.
    for (int id : {ID_ALWAYS_ON_TOP, ID_SETTINGS, ID_PURGE_CACHE_TO_MAX_DISK_SPACE, ID_PURGE_CACHE,
                   ID_PURGE_CACHE_ALL_AGENTS, ID_CREATE_CACHE_TEST_DATA, ID_EXIT})
        Bind(wxEVT_MENU, &BubblesCanvas::onMenuCommand, this, id);
}

// The model compares the copies against the state of the last paint, so an agents list that only
// repeats it costs no paint.
void BubblesCanvas::update(const Utils::AgentMap& agents, const Utils::Build::SchedulerInfo& info)
{
    if (model.update(agents, info))
        requestRepaint();
}

void BubblesCanvas::clear()
{
    model.clear();
    requestRepaint();
}

// Refresh(false) leaves the background unerased; the counter lets callers check how many repaints
// were asked for.
void BubblesCanvas::requestRepaint()
{
    ++repaintRequests;
    Refresh(false);
}

// Both DC kinds reach draw's wxMemoryDC or wxWindowDC branch: a buffered paint DC is a memory DC,
// and a paint DC is a window DC.
void BubblesCanvas::onPaint(wxPaintEvent&)
{
    ++paints;
    const wxSize size = GetClientSize();
    if (bufferedPaint)
    {
        wxBufferedPaintDC dc(this);
        draw(dc, size);
    }
    else
    {
        wxPaintDC dc(this);
        draw(dc, size);
    }
}

// model.resize drops every node, so the next paint lays all agents out for the new size; Skip lets
// the default size handling run as well.
void BubblesCanvas::onSize(wxSizeEvent& event)
{
    model.resize();
    const wxSize size = GetClientSize();
    QUARN_LOG_DEBUG(Texts::CANVAS_RESIZE, size.GetWidth(), size.GetHeight());
    Refresh(false);
    event.Skip();
}

// Left empty so nothing erases the panel between paints; drawOn clears and fills every pixel
// itself, which avoids flicker.
void BubblesCanvas::onEraseBackground(wxEraseEvent&) {}

// The tooltip is set only when its text changes, not on every motion event.
void BubblesCanvas::onMouseMotion(wxMouseEvent& event)
{
    const std::string tip = model.toolTipAt(event.GetX(), event.GetY());
    if (GetToolTipText().ToStdString() != tip)
        SetToolTip(tip);
}

// PopupMenu returns only once the menu is dismissed, so the unique_ptr can delete the menu
// afterwards.
void BubblesCanvas::onRightUp(wxMouseEvent& event)
{
    std::unique_ptr<wxMenu> menu(frame->createPopupMenu());
    PopupMenu(menu.get(), event.GetPosition());
}

// "Show window" has no effect here: the window is already in front of the user.
void BubblesCanvas::onMenuCommand(wxCommandEvent& event)
{
    // Skipping passes the event on unhandled, both for "Show window" and for an id the frame does
    // not carry out.
    if (event.GetId() == ID_SHOW_WINDOW || !frame->runMenuCommand(event.GetId()))
        event.Skip();
}

void BubblesCanvas::renderTo(wxBitmap& bitmap)
{
    wxMemoryDC dc(bitmap);
    draw(dc, bitmap.GetSize());
}

// CreateContext has overloads only for concrete DC types, hence the dynamic_casts; any other DC
// kind trips the assertion and nothing is drawn. Poco's stopwatch counts microseconds, so dividing
// by 1e6 logs seconds.
void BubblesCanvas::draw(wxDC& dc, const wxSize& size)
{
    QUARN_LOG_TRACE(Texts::DRAWING_START);
    Poco::Stopwatch stopwatch;
    stopwatch.start();
    if (renderer == nullptr)
    {
        drawOn(dc, size);
    }
    else
    {
        wxGraphicsContext* context = nullptr;
        if (auto* memory = dynamic_cast<wxMemoryDC*>(&dc))
            context = renderer->CreateContext(*memory);
        else if (auto* window = dynamic_cast<wxWindowDC*>(&dc))
            context = renderer->CreateContext(*window);
        if (context == nullptr)
        {
            wxFAIL_MSG(Texts::UNKNOWN_DC_KIND);
            return;
        }
        context->SetAntialiasMode(antialias ? wxANTIALIAS_DEFAULT : wxANTIALIAS_NONE);
        // wxGCDC takes ownership of the context and frees it when it goes out of scope.
        wxGCDC graphics(context);
        graphics.SetBackground(wxBrush(GetBackgroundColour(), wxBRUSHSTYLE_SOLID));
        drawOn(graphics, size);
    }
    QUARN_LOG_TRACE(Texts::DRAWING_END, static_cast<double>(stopwatch.elapsed()) / 1e6);
}

void BubblesCanvas::drawOn(wxDC& dc, const wxSize& size)
{
    frame->PrepareDC(dc);
    dc.SetBackgroundMode(frame->getBackgroundMode());
    if (frame->getTextForeground().IsOk())
        dc.SetTextForeground(frame->getTextForeground());
    if (frame->getTextBackground().IsOk())
        dc.SetTextBackground(frame->getTextBackground());
    // Fonts follow the DC on each paint; the small font is one point smaller, for example 10 pt
    // becomes 9 pt, and is used for the label line.
    normalFont = dc.GetFont().IsOk() ? dc.GetFont() : GetFont();
    smallFont = normalFont;
    smallFont.SetPointSize(normalFont.GetPointSize() - 1);
    dc.SetFont(normalFont);

    // The lock is held from layout through painted, so agents and nodes cannot change in between;
    // model methods lock the same recursive mutex again without blocking.
    Poco::Mutex::ScopedLock guard(model.getMutex());
    dc.SetBackground(wxBrush(whiteColour(), wxBRUSHSTYLE_SOLID));
    dc.Clear();
    QUARN_LOG_TRACE(Texts::DC_SIZE, size.GetWidth(), size.GetHeight());
    const auto measure = [&dc](const std::string& text)
    {
        const wxSize extent = textExtent(dc, text);
        return NodeSize{extent.GetWidth(), extent.GetHeight()};
    };
    // The scheduler comes last in the layout, so its bubble is drawn over the ends of the agents'
    // lines to the centre.
    for (const NodeDrawing& drawing :
         model.layout({size.GetWidth(), size.GetHeight()}, measure, debugLabels()))
        drawAgentNode(dc, drawing, size);
    // From here on, needsRedraw stays false until an update differs from what was just drawn.
    model.painted();
    dc.SetFont(normalFont);
}

// The line to the centre and the rings come before the bubble, so its fill covers their inner
// parts. The line width is busySlots / 2 in integers: 5 busy slots give 2, 1 gives 0.
void BubblesCanvas::drawAgentNode(wxDC& dc, const NodeDrawing& drawing, const wxSize& size)
{
    const NodeDrawInfo& node = drawing.node;
    const wxColour colour = node.getColour();
    const NodePoint centre = node.getCentre();
    const NodePoint position = node.getPosition();
    const NodeSize box = node.getSize();
    if (drawing.busySlots > 0)
    {
        dc.SetPen(wxPen(colour, static_cast<int>(drawing.busySlots / 2), wxPENSTYLE_SOLID));
        dc.SetBrush(wxBrush(colour, wxBRUSHSTYLE_SOLID));
        dc.DrawLine(size.GetWidth() / 2, size.GetHeight() / 2, centre.x, centre.y);
        // With a transparent brush the rings are drawn as outlines only and do not hide each
        // other.
        dc.SetBrush(*wxTRANSPARENT_BRUSH);
        for (const SlotRing& ring : drawing.rings)
        {
            dc.SetPen(wxPen(ring.colour, ring.width, wxPENSTYLE_SOLID));
            dc.DrawEllipse(toRect(ring.ring));
            dc.SetPen(wxPen(lightGreyColour(), 1, wxPENSTYLE_SOLID));
            dc.DrawEllipse(toRect(ring.outline));
        }
    }
    dc.SetPen(wxPen(lightGreyColour(), 1, wxPENSTYLE_SOLID));
    dc.SetBrush(wxBrush(colour, wxBRUSHSTYLE_SOLID));
    dc.DrawEllipse(position.x, position.y, box.width, box.height);

    dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
    dc.SetTextForeground(textColourFor(colour));
    dc.SetPen(wxPen(outlineColourFor(colour), 1, wxPENSTYLE_SOLID));
    // The host name is centred horizontally, and its top is 0.8 of its height above the centre:
    // with a height of 15 that is 12 pixels, which keeps it above the label line that starts at
    // the centre.
    const wxSize host = textExtent(dc, drawing.hostName);
    dc.DrawText(drawing.hostName, centre.x - host.GetWidth() / 2,
                centre.y - static_cast<int>(std::trunc(0.8 * host.GetHeight())));
    dc.SetFont(smallFont);
    const wxSize label = textExtent(dc, node.getLabel());
    dc.DrawText(node.getLabel(), centre.x - label.GetWidth() / 2, centre.y);
    dc.SetFont(normalFont);

    // The icon sits just past the right end of the host name and 16 pixels above its top edge.
    if (node.hasWarning() && warningIcon.IsOk())
        dc.DrawIcon(warningIcon, centre.x + host.GetWidth() / 2, centre.y - host.GetHeight() / 2 - 16);
}
} // namespace Quarn::Monitor
