/*
 * Stores a node's drawing state by copying every field in set. It also wraps the std::map
 * operations the canvas uses on a node map keyed by node name.
 */
#include "monitor/NodeDrawInfo.h"

namespace Quarn::Monitor
{
// Delegates to set, so construction and later updates assign the same fields in the same way;
// because it is called from the constructor, this class's own set runs even in a subclass.
NodeDrawInfo::NodeDrawInfo(const std::string& nodeName, NodePoint nodeCentre, const wxColour& nodeColour,
                           NodePoint nodePosition, NodeSize nodeSize, bool nodeWarning, NodeRect nodeRect,
                           const std::string& nodeLabel, const std::string& nodeToolTip)
{
    set(nodeName, nodeCentre, nodeColour, nodePosition, nodeSize, nodeWarning, nodeRect, nodeLabel,
        nodeToolTip);
}

void NodeDrawInfo::set(const std::string& nodeName, NodePoint nodeCentre, const wxColour& nodeColour,
                       NodePoint nodePosition, NodeSize nodeSize, bool nodeWarning, NodeRect nodeRect,
                       const std::string& nodeLabel, const std::string& nodeToolTip)
{
    name = nodeName;
    centre = nodeCentre;
    colour = nodeColour;
    position = nodePosition;
    size = nodeSize;
    warning = nodeWarning;
    rect = nodeRect;
    label = nodeLabel;
    toolTip = nodeToolTip;
}

NodeDrawInfo* findNodeDrawInfo(NodeMap& nodes, const std::string& uuid)
{
    // Returns a pointer into the map, or null when no node has that name; the pointer stays valid
    // until that entry is erased.
    auto found = nodes.find(uuid);
    return found == nodes.end() ? nullptr : &found->second;
}

const NodeDrawInfo* findNodeDrawInfo(const NodeMap& nodes, const std::string& uuid)
{
    auto found = nodes.find(uuid);
    return found == nodes.end() ? nullptr : &found->second;
}

void setNodeDrawInfo(NodeMap& nodes, const NodeDrawInfo& node)
{
    // operator[] creates a missing entry and then assigns to it, so a node stored under the same
    // name is replaced as a whole; the key is taken from getName, so the key and the stored name
    // match.
    nodes[node.getName()] = node;
}

void removeNodeDrawInfo(NodeMap& nodes, const std::string& name)
{
    // Erasing a name that is not present does nothing.
    nodes.erase(name);
}

void clearNodeMap(NodeMap& nodes)
{
    nodes.clear();
}

void copyNodeMap(const NodeMap& source, NodeMap& target)
{
    // Plain map assignment: the target's old nodes are dropped and the source is left unchanged.
    target = source;
}
} // namespace Quarn::Monitor
