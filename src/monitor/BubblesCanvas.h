#pragma once

// The panel that fills the main window: the scheduler as a grey bubble in the
// centre and every agent as a coloured bubble on rings around it, with a line
// to the centre while the agent builds, a ring per busy build slot, tooltips on
// hover and the pop-up menu on a right click. What it shows is laid out by its
// CanvasModel; the panel only draws it, anti-aliased through the Cairo renderer
// of wxWidgets, or straight on the DC when the renderer is switched off (the
// pixel tests). The panel is never erased (wxBG_STYLE_PAINT) and paints through
// a buffered DC.

#include "monitor/CanvasModel.h"

#include <wx/bitmap.h>
#include <wx/dc.h>
#include <wx/font.h>
#include <wx/graphics.h>
#include <wx/icon.h>
#include <wx/panel.h>

namespace Quarn::Monitor
{
class MainFrame;

class BubblesCanvas : public wxPanel
{
public:
    explicit BubblesCanvas(MainFrame* owner);

    // GUI thread only: called by the main window after each agents list and
    // after the connection was lost.
    void update(const Utils::AgentMap& agents, const Utils::Build::SchedulerInfo& info);
    void clear();

    virtual bool needsRedraw() { return model.needsRedraw(); }
    virtual bool schedulerInfoChanged() { return model.schedulerInfoChanged(); }
    virtual bool agentsChanged() { return model.agentsChanged(); }

    // Draws the whole canvas, for a panel of that size, on a paint DC or a
    // memory DC (a buffered paint DC is one).
    void draw(wxDC& dc, const wxSize& size);
    // Draws the canvas as a paint would into the bitmap, sized as the bitmap.
    void renderTo(wxBitmap& bitmap);

    // The renderer that draws; null draws straight on the DC.
    void setRenderer(wxGraphicsRenderer* graphicsRenderer) { renderer = graphicsRenderer; }
    wxGraphicsRenderer* getRenderer() const { return renderer; }
    CanvasModel& getModel() { return model; }
    // Repaints requested by update and clear, and paints done.
    unsigned getRepaintRequests() const { return repaintRequests; }
    unsigned getPaints() const { return paints; }

    // Carries out a command of the pop-up menu as a choice in it would.
    void onMenuCommand(wxCommandEvent& event);

private:
    void onPaint(wxPaintEvent& event);
    void onSize(wxSizeEvent& event);
    void onEraseBackground(wxEraseEvent& event);
    void onMouseMotion(wxMouseEvent& event);
    void onRightUp(wxMouseEvent& event);
    void requestRepaint();

    void drawOn(wxDC& dc, const wxSize& size);
    void drawAgentNode(wxDC& dc, const NodeDrawing& drawing, const wxSize& size);

    MainFrame* frame;
    wxGraphicsRenderer* renderer = nullptr;
    bool antialias = true;
    bool bufferedPaint = true;
    wxFont normalFont;
    wxFont smallFont;
    CanvasModel model;
    wxIcon warningIcon;
    unsigned repaintRequests = 0;
    unsigned paints = 0;
};
} // namespace Quarn::Monitor
