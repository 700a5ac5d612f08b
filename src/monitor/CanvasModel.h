#pragma once

// What the cluster canvas shows, apart from the drawing itself: the agents and
// scheduler record of the last update and of the last paint, whether a repaint
// is needed, the layout of the bubbles on their rings, their colours, texts and
// tooltips, and the rings of busy build slots. The canvas draws what this model
// lays out; tests drive it without a window, measuring texts with a function
// of their own.

#include "monitor/NodeDrawInfo.h"
#include "utils/Build/Agent.h"
#include "utils/Build/SchedulerInfo.h"

#include <Poco/Mutex.h>

#include <functional>
#include <string>
#include <vector>

namespace Quarn::Monitor
{
// One busy slot's ring pair: an ellipse in the ring colour, then a thin light
// grey one around it.
struct SlotRing
{
    wxColour colour;
    int width = 0; // 1 for pre-processing, 4 for compiling
    NodeRect ring;
    NodeRect outline;
};

// Everything needed to draw one bubble: the node, its first text line, and,
// while the agent builds, the line's width and the rings of its busy slots.
struct NodeDrawing
{
    NodeDrawInfo node;
    std::string hostName;
    unsigned busySlots = 0;
    std::vector<SlotRing> rings;
};

class CanvasModel
{
public:
    // The extent (width, height) of a text in the font the layout measures with.
    using TextMeasure = std::function<NodeSize(const std::string&)>;

    CanvasModel();

    // Takes copies of the agents and the record; true when a repaint is needed.
    bool update(const Utils::AgentMap& agents, const Utils::Build::SchedulerInfo& info);
    // The connection was lost: no agents, the scheduler offline.
    void clear();
    bool needsRedraw();
    bool agentsChanged();
    bool schedulerInfoChanged();
    // The canvas changed size: every agent is laid out anew at the next paint.
    void resize();

    // Lays the agents out for a canvas of that size (incrementally while their
    // number stays the same) and the scheduler in its centre; then the bubbles in
    // drawing order, agents in uuid order and the scheduler last. `debug` picks
    // the long labels.
    std::vector<NodeDrawing> layout(NodeSize canvas, const TextMeasure& measure, bool debug);
    // The paint is done: the current state becomes the state of the last paint.
    void painted();

    void layoutAgents(NodeSize canvas, const TextMeasure& measure, bool debug);
    NodeDrawInfo layoutScheduler(NodeSize canvas, const TextMeasure& measure, bool debug);
    wxColour chooseNodeColour(const Utils::Agent& agent);
    std::vector<SlotRing> slotRings(const Utils::Agent& agent, const NodeDrawInfo& node);

    // The tooltip of the first agent node (in uuid order) under the point, else
    // the centre node's when it is under the point, else empty.
    std::string toolTipAt(int x, int y);

    static std::string agentLabel(const Utils::Agent& agent, bool debug);
    static std::string schedulerLabel(const Utils::Build::SchedulerInfo& info, bool debug);
    // The box around a centre for two text lines of those extents.
    static NodeRect nodeBox(NodePoint centre, NodeSize first, NodeSize second);

    NodeMap getNodes();
    NodeDrawInfo getSchedulerNode();
    const std::vector<wxColour>& getPalette() const { return palette; }
    // Guards the agents, the records and the nodes; recursive.
    Poco::Mutex& getMutex() { return mutex; }

private:
    // The scheduler's host name, or "Scheduler" when it has none.
    std::string schedulerHostName() const;

    Poco::Mutex mutex;
    Utils::AgentMap previousAgents;
    Utils::AgentMap currentAgents;
    NodeMap nodes;
    std::vector<wxColour> palette;
    Utils::Build::SchedulerInfo currentSchedulerInfo;
    Utils::Build::SchedulerInfo previousSchedulerInfo;
    NodeDrawInfo schedulerNode;
};
} // namespace Quarn::Monitor
