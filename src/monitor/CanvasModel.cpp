/*
 * Keeps the agents and scheduler record of the last update and of the last paint, and decides from
 * them whether a repaint is needed. It lays the agent bubbles out on rings of ellipses around the
 * scheduler bubble in the centre. update and clear replace the current state; layout places the
 * nodes and builds the drawings, and painted then makes the current state the baseline for the
 * next comparison. One recursive mutex guards all state, so the public methods can call each other
 * while it is held.
 */
#include "monitor/CanvasModel.h"

#include "monitor/CanvasPalette.h"
#include "monitor/MonitorTexts.h"
#include "utils/LockedField.h"

#include <Poco/Format.h>

#include <algorithm>
#include <cmath>

namespace Quarn::Monitor
{
namespace
{
// 2π, the angle that is shared out evenly among the agents.
constexpr double kFullCircle = 6.283185307179586;

struct SlotFields
{
    std::string jobUuid;
    std::string itemUuid;
    std::string inputFileName;
    std::string requestedBy;
    bool operator!=(const SlotFields& other) const
    {
        return jobUuid != other.jobUuid || itemUuid != other.itemUuid ||
               inputFileName != other.inputFileName || requestedBy != other.requestedBy;
    }
};

// A null slot compares like a slot with all four texts empty.
SlotFields slotFields(const Utils::Build::BuildSlotPtr& slot)
{
    if (!slot)
        return SlotFields();
    return {slot->getBuildJobUuid(), slot->getBuildJobItemUuid(), slot->getInputFileName(),
            slot->getRequestedByAgentKey()};
}

// The counters are compared first. Slots are then compared pair by pair, but only up to the
// shorter of the two slot lists.
bool agentDiffers(const Utils::Agent& current, const Utils::Agent& previous)
{
    if (current.getNumBusyBuildSlots() != previous.getNumBusyBuildSlots() ||
        current.getNumFreeBuildSlots() != previous.getNumFreeBuildSlots() ||
        current.getNumBuildSlots() != previous.getNumBuildSlots() ||
        current.getBuildQueueLength() != previous.getBuildQueueLength() ||
        current.getSchedulingQueueLength() != previous.getSchedulingQueueLength())
        return true;
    const Utils::Build::BuildSlotVector currentSlots = current.getBuildSlots();
    const Utils::Build::BuildSlotVector previousSlots = previous.getBuildSlots();
    const std::size_t count = std::min(currentSlots.size(), previousSlots.size());
    for (std::size_t index = 0; index < count; ++index)
        if (slotFields(currentSlots[index]) != slotFields(previousSlots[index]))
            return true;
    return false;
}

std::string hostNameOf(const Utils::Agent& agent)
{
    return agent.getAgentIdentifier().getHostname();
}
} // namespace

// Node colours are chosen from this palette for the model's whole lifetime.
CanvasModel::CanvasModel() : palette(initPalette()) {}

// The return value compares against the state of the last paint, not against the previous update.
bool CanvasModel::update(const Utils::AgentMap& agents, const Utils::Build::SchedulerInfo& info)
{
    Poco::Mutex::ScopedLock guard(mutex);
    Utils::copyAgentMap(agents, currentAgents);
    currentSchedulerInfo = info;
    return needsRedraw();
}

// Returns nothing; the canvas asks for a repaint after this in any case.
void CanvasModel::clear()
{
    Poco::Mutex::ScopedLock guard(mutex);
    Utils::clearAgentMap(currentAgents);
    currentSchedulerInfo.setOnline(false);
}

bool CanvasModel::needsRedraw()
{
    return agentsChanged() || schedulerInfoChanged();
}

// With equal sizes, an agent replaced by another key still counts as a change because its key is
// missing from the previous map.
bool CanvasModel::agentsChanged()
{
    Poco::Mutex::ScopedLock guard(mutex);
    if (currentAgents.size() != previousAgents.size())
        return true;
    for (const auto& [key, agent] : currentAgents)
    {
        const Utils::AgentPtr previous = Utils::findAgentInMap(previousAgents, key);
        if (!previous || agentDiffers(*agent, *previous))
            return true;
    }
    return false;
}

// Only these six figures count; other changes in the record do not trigger a repaint.
bool CanvasModel::schedulerInfoChanged()
{
    Poco::Mutex::ScopedLock guard(mutex);
    const Utils::Build::SchedulerInfo& now = currentSchedulerInfo;
    const Utils::Build::SchedulerInfo& before = previousSchedulerInfo;
    return now.isOnline() != before.isOnline() ||
           now.getNumSlotsInCluster() != before.getNumSlotsInCluster() ||
           now.getNumBusySlotsInCluster() != before.getNumBusySlotsInCluster() ||
           now.getNumSpareSlotsInCluster() != before.getNumSpareSlotsInCluster() ||
           now.getScheduledQueueLength() != before.getScheduledQueueLength() ||
           now.getSchedulingQueueLength() != before.getSchedulingQueueLength();
}

// Emptying the nodes makes their count differ from the agent count at the next layout (unless
// there are no agents), so every agent is placed anew.
void CanvasModel::resize()
{
    Poco::Mutex::ScopedLock guard(mutex);
    clearNodeMap(nodes);
}

void CanvasModel::painted()
{
    Poco::Mutex::ScopedLock guard(mutex);
    Utils::copyAgentMap(currentAgents, previousAgents);
    previousSchedulerInfo = currentSchedulerInfo;
}

// The debug label adds the build queue length, the sum of the pending scheduled-from-remote and
// scheduled-to-local counts, and pending and running pre-processing.
std::string CanvasModel::agentLabel(const Utils::Agent& agent, bool debug)
{
    const unsigned busy = agent.getNumBusyBuildSlots();
    const unsigned slots = agent.getNumBuildSlots();
    if (!debug)
        return Poco::format(Texts::NODE_LABEL, busy, slots);
    const Utils::Build::BuildQueueStats stats = agent.getBuildQueueStats();
    const unsigned scheduled = stats.getScheduledFromRemoteAgentStats().getPending() +
                               stats.getScheduledToLocalAgentStats().getPending();
    return Poco::format(Texts::NODE_LABEL_DEBUG, busy, slots,
                        static_cast<unsigned>(agent.getBuildQueueLength()), scheduled,
                        static_cast<unsigned>(stats.getPreProcessingStats().getPending()),
                        static_cast<unsigned>(stats.getPreProcessingStats().getRunning()));
}

std::string CanvasModel::schedulerLabel(const Utils::Build::SchedulerInfo& info, bool debug)
{
    if (!info.isOnline())
        return Texts::SCHEDULER_NOT_CONNECTED_LABEL;
    const unsigned busy = info.getNumBusySlotsInCluster();
    const unsigned slots = info.getNumSlotsInCluster();
    if (!debug)
        return Poco::format(Texts::NODE_LABEL, busy, slots);
    return Poco::format(Texts::SCHEDULER_LABEL_DEBUG, busy, slots,
                        static_cast<unsigned>(info.getSchedulingQueueLength()),
                        static_cast<unsigned>(info.getScheduledQueueLength()));
}

// Widths 80 and 40 with heights 14 and 12 give halfWidth 40 + 15 = 55 and halfHeight 13 + 5 = 18,
// so the box is (cx − 55, cy − 18, 110, 36).
NodeRect CanvasModel::nodeBox(NodePoint centre, NodeSize first, NodeSize second)
{
    const int halfWidth = std::max(first.width, second.width) / 2 + 15;
    const int halfHeight = (first.height + second.height) / 2 + 5;
    return {centre.x - halfWidth, centre.y - halfHeight, 2 * halfWidth, 2 * halfHeight};
}

// The search starts at an index derived from the host name and walks the palette cyclically to the
// first colour no node uses. If every colour is taken, the last one tried is returned: with 8
// colours and a start of 5, that is palette[4].
wxColour CanvasModel::chooseNodeColour(const Utils::Agent& agent)
{
    if (!agent.isOnline())
        return whiteColour();
    Poco::Mutex::ScopedLock guard(mutex);
    const std::size_t start = colourIndexForName(hostNameOf(agent), palette.size());
    wxColour candidate = palette[start];
    for (std::size_t offset = 0; offset < palette.size(); ++offset)
    {
        candidate = palette[(start + offset) % palette.size()];
        const bool used = std::any_of(nodes.begin(), nodes.end(),
                                      [&](const NodeMap::value_type& entry)
                                      { return entry.second.getColour() == candidate; });
        if (!used)
            return candidate;
    }
    return candidate;
}

// There is one ring per ten agents, plus one; ring i is scaled by 1 − i / (rings + 1), so 23
// agents give rings at 1, 0.75 and 0.5. The radii are a third of the canvas, so on 900×600 the
// first agent sits at (750, 300). In an incremental pass, kept nodes keep their place, and index
// and angle advance only for the agents placed in that pass.
void CanvasModel::layoutAgents(NodeSize canvas, const TextMeasure& measure, bool debug)
{
    Poco::Mutex::ScopedLock guard(mutex);
    const std::size_t count = currentAgents.size();
    const std::size_t rings = count / 10 + 1;
    const double radiusX = std::round(canvas.width / 3.0);
    const double radiusY = std::round(canvas.height / 3.0);
    const double step = count == 0 ? 0.0 : kFullCircle / static_cast<double>(count);

    const bool incremental = nodes.size() == count;
    NodeMap earlier;
    if (incremental)
    {
        for (auto node = nodes.begin(); node != nodes.end();)
            node = currentAgents.count(node->first) == 0 ? nodes.erase(node) : std::next(node);
    }
    else
    {
        // `earlier` keeps the old nodes so that an agent laid out anew keeps the colour it had.
        copyNodeMap(nodes, earlier);
        clearNodeMap(nodes);
    }

    std::size_t index = 0;
    double angle = 0.0;
    for (const auto& [uuid, agent] : currentAgents)
    {
        if (incremental && findNodeDrawInfo(nodes, uuid) != nullptr)
            continue;
        const double ring = 1.0 - static_cast<double>(index % rings) / (static_cast<double>(rings) + 1.0);
        const NodePoint centre{
            static_cast<int>(std::trunc(std::cos(angle) * ring * radiusX + canvas.width / 2)),
            static_cast<int>(std::trunc(std::sin(angle) * ring * radiusY + canvas.height / 2))};
        const std::string hostName = hostNameOf(*agent);
        const std::string label = agentLabel(*agent, debug);
        const NodeRect box = nodeBox(centre, measure(hostName), measure(label));
        std::string toolTip = Texts::AGENT_TOOLTIP + hostName;
        const bool offline = !agent->isOnline();
        if (offline)
            toolTip += Texts::AGENT_OFFLINE_TOOLTIP;
        wxColour colour = chooseNodeColour(*agent);
        if (const NodeDrawInfo* known = findNodeDrawInfo(earlier, uuid))
            colour = known->getColour();
        setNodeDrawInfo(nodes, NodeDrawInfo(uuid, centre, colour, {box.x, box.y}, {box.width, box.height},
                                            offline, box, label, toolTip));
        ++index;
        angle += step;
    }
}

// The scheduler node is always light grey and never marked offline; it is stored so that toolTipAt
// can find it.
NodeDrawInfo CanvasModel::layoutScheduler(NodeSize canvas, const TextMeasure& measure, bool debug)
{
    Poco::Mutex::ScopedLock guard(mutex);
    const NodePoint centre{canvas.width / 2, canvas.height / 2};
    const std::string hostName = schedulerHostName();
    const std::string label = schedulerLabel(currentSchedulerInfo, debug);
    // The box fits the host name drawn in it.
    const NodeRect box = nodeBox(centre, measure(hostName), measure(label));
    const std::string toolTip =
        currentSchedulerInfo.isOnline()
            ? Poco::format(Texts::SCHEDULER_TOOLTIP, std::string(Texts::SCHEDULER_NAME), hostName)
            : Poco::format(Texts::SCHEDULER_OFFLINE_TOOLTIP, std::string(Texts::SCHEDULER_NAME));
    schedulerNode.set(Texts::SCHEDULER_NAME, centre, lightGreyColour(), {box.x, box.y},
                      {box.width, box.height}, false, box, label, toolTip);
    return schedulerNode;
}

// Slots that are null or have no job are skipped. A ring takes the colour of the requesting
// agent's node when another known agent asked for the build. Each further ring moves 5 pixels left
// and up and grows by 10, so the rings stay centred on the bubble: the first outline is (x − 5, y
// − 5, w + 10, h + 10).
std::vector<SlotRing> CanvasModel::slotRings(const Utils::Agent& agent, const NodeDrawInfo& node)
{
    Poco::Mutex::ScopedLock guard(mutex);
    std::vector<SlotRing> rings;
    const std::string uuid = Utils::getAgentUuid(agent);
    const NodePoint position = node.getPosition();
    const NodeSize size = node.getSize();
    int dx = -5;
    int dy = 0;
    int grow = 10;
    for (const Utils::Build::BuildSlotPtr& slot : agent.getBuildSlots())
    {
        if (!slot || slot->getBuildJobUuid().empty())
            continue;
        SlotRing ring;
        ring.colour = node.getColour();
        const std::string requester = slot->getRequestedByAgentKey();
        if (requester != uuid)
            if (const NodeDrawInfo* other = findNodeDrawInfo(nodes, requester))
                ring.colour = other->getColour();
        ring.width = slot->getBuildType() == 1 ? 1 : 4;
        ring.ring = {position.x + dx + 1, position.y - dy - 4, size.width + grow - 2, size.height + grow - 2};
        ring.outline = {position.x + dx, position.y - dy - 5, size.width + grow, size.height + grow};
        rings.push_back(ring);
        dy += 5;
        dx -= 5;
        grow += 10;
    }
    return rings;
}

// Labels are set again on every paint, because an incremental layout keeps old nodes with their
// old labels.
std::vector<NodeDrawing> CanvasModel::layout(NodeSize canvas, const TextMeasure& measure, bool debug)
{
    Poco::Mutex::ScopedLock guard(mutex);
    layoutAgents(canvas, measure, debug);
    std::vector<NodeDrawing> drawings;
    for (const auto& [uuid, agent] : currentAgents)
    {
        NodeDrawInfo* node = findNodeDrawInfo(nodes, uuid);
        if (node == nullptr)
            continue;
        node->setLabel(agentLabel(*agent, debug));
        drawings.push_back(
            {*node, hostNameOf(*agent), agent->getNumBusyBuildSlots(), slotRings(*agent, *node)});
    }
    // The scheduler comes last, so the canvas draws it over the lines that end at the centre.
    drawings.push_back({layoutScheduler(canvas, measure, debug), schedulerHostName(), 0, {}});
    return drawings;
}

std::string CanvasModel::schedulerHostName() const
{
    const std::string hostName = currentSchedulerInfo.getSchedulerIdentifier().getHostname();
    return hostName.empty() ? std::string(Texts::SCHEDULER_NAME) : hostName;
}

// Agent nodes are checked in map order before the scheduler, so an agent bubble overlapping the
// centre wins.
std::string CanvasModel::toolTipAt(int x, int y)
{
    Poco::Mutex::ScopedLock guard(mutex);
    for (const auto& [uuid, node] : nodes)
        if (node.getRect().contains(x, y))
            return node.getToolTip();
    if (schedulerNode.getRect().contains(x, y))
        return schedulerNode.getToolTip();
    return std::string();
}

// Both getters return copies taken under the lock.
NodeMap CanvasModel::getNodes()
{
    return Utils::readLocked(mutex, nodes);
}

NodeDrawInfo CanvasModel::getSchedulerNode()
{
    return Utils::readLocked(mutex, schedulerNode);
}
} // namespace Quarn::Monitor
