#pragma once

// What the canvas keeps of one drawn node (an agent, or the scheduler in the
// centre) between paints, so that a bubble keeps its place and colour while the
// cluster changes: its centre, box, colour, warning flag, second text line and
// tooltip. The canvas's node map holds the nodes by value, keyed by name (the
// agent's uuid).

#include <wx/colour.h>

#include <map>
#include <string>

namespace Quarn::Monitor
{
struct NodePoint
{
    int x = 0;
    int y = 0;
    bool operator==(const NodePoint& other) const { return x == other.x && y == other.y; }
};

struct NodeSize
{
    int width = 0;
    int height = 0;
    bool operator==(const NodeSize& other) const { return width == other.width && height == other.height; }
};

struct NodeRect
{
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool contains(int px, int py) const { return px >= x && py >= y && px < x + width && py < y + height; }
    bool operator==(const NodeRect& other) const
    {
        return x == other.x && y == other.y && width == other.width && height == other.height;
    }
};

class NodeDrawInfo
{
public:
    NodeDrawInfo() = default;
    NodeDrawInfo(const std::string& name, NodePoint centre, const wxColour& colour, NodePoint position,
                 NodeSize size, bool warning, NodeRect rect, const std::string& label,
                 const std::string& toolTip);
    NodeDrawInfo(const NodeDrawInfo&) = default;
    NodeDrawInfo& operator=(const NodeDrawInfo&) = default;
    virtual ~NodeDrawInfo() = default;

    virtual void set(const std::string& name, NodePoint centre, const wxColour& colour, NodePoint position,
                     NodeSize size, bool warning, NodeRect rect, const std::string& label,
                     const std::string& toolTip);
    virtual std::string getName() const { return name; }
    virtual NodePoint getCentre() const { return centre; }
    virtual wxColour getColour() const { return colour; }
    virtual NodePoint getPosition() const { return position; }
    virtual NodeSize getSize() const { return size; }
    virtual bool hasWarning() const { return warning; }
    virtual NodeRect getRect() const { return rect; }
    virtual std::string getLabel() const { return label; }
    virtual void setLabel(const std::string& text) { label = text; }
    virtual std::string getToolTip() const { return toolTip; }

private:
    std::string name;
    NodePoint centre;
    wxColour colour;
    NodePoint position;
    NodeSize size;
    bool warning = false;
    NodeRect rect;
    std::string label;
    std::string toolTip;
};

using NodeMap = std::map<std::string, NodeDrawInfo>;

// The node whose name is `uuid`, or null.
NodeDrawInfo* findNodeDrawInfo(NodeMap& nodes, const std::string& uuid);
const NodeDrawInfo* findNodeDrawInfo(const NodeMap& nodes, const std::string& uuid);
// Stores the node under its name, replacing what was stored there.
void setNodeDrawInfo(NodeMap& nodes, const NodeDrawInfo& node);
void removeNodeDrawInfo(NodeMap& nodes, const std::string& name);
void clearNodeMap(NodeMap& nodes);
// Empties the target and fills it with copies of the source's nodes.
void copyNodeMap(const NodeMap& source, NodeMap& target);
} // namespace Quarn::Monitor
