/*
 * Tests CanvasModel, which turns the agent map and scheduler info into bubbles on a canvas. update
 * takes new data and returns whether a repaint is needed; painted and clear change whether a
 * redraw is wanted. layout places the nodes with a text-measuring function and returns one drawing
 * per agent, with the scheduler last at the centre. resize drops the nodes so the next layout
 * places every agent again. The helpers build agents with chosen slots and a scheduler that is
 * online with given slot counts, and the fake measure makes box sizes easy to work out by hand.
 */
#include "monitor/CanvasModel.h"
#include "monitor/CanvasPalette.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <set>

namespace Quarn::Monitor
{
namespace
{
using Utils::Agent;
using Utils::AgentMap;
using Utils::Build::BuildSlotVector;
using Utils::Build::SchedulerInfo;

// The centre is (300, 225), and the outer ring radii are round(600 / 3) = 200 across and round(450
// / 3) = 150 down.
constexpr NodeSize kCanvas{600, 450};

// Every character 7 pixels wide, every line 13 high.
NodeSize measure(const std::string& text)
{
    return {7 * static_cast<int>(text.size()), 13};
}

// The index is zero-padded to twelve digits, so uuid string order matches index order, which the
// tests rely on when they say uuid order.
std::string uuidFor(int index)
{
    char text[40];
    std::snprintf(text, sizeof text, "00000000-0000-0000-0000-%012d", index);
    return text;
}

// Default slot values: build type 2, no requester, file a.cpp. A slot with an empty job is free
// and gets no item or file.
struct SlotSpec
{
    std::string job; // empty: free
    int buildType = 2;
    std::string requestedBy;
    std::string inputFile = "a.cpp";
};

// With no slots given, the agent has four free slots. A busy slot's item name is the job name plus
// -item.
std::shared_ptr<Agent> makeAgent(const std::string& uuid, const std::string& host,
                                 const std::vector<SlotSpec>& slots = {{}, {}, {}, {}}, bool online = true)
{
    BuildSlotVector vector;
    Poco::UInt32 number = 0;
    for (const SlotSpec& slot : slots)
        Utils::Build::createBuildSlot(vector, number++, slot.job, slot.job.empty() ? "" : slot.job + "-item",
                                      slot.buildType, slot.job.empty() ? "" : slot.inputFile,
                                      slot.requestedBy);
    auto agent = std::make_shared<Agent>(Utils::AgentIdentifier(host, "127.0.0.1", 5556, uuid), vector);
    agent->setOnline(online);
    return agent;
}

AgentMap agentsNamed(int count)
{
    AgentMap agents;
    for (int i = 0; i < count; ++i)
        Utils::addAgentToMap(agents, makeAgent(uuidFor(i), "host-" + std::to_string(i)));
    return agents;
}

// A scheduler that is online with 8 slots in the cluster, none busy unless asked.
SchedulerInfo onlineInfo(unsigned slots = 8, unsigned busy = 0)
{
    SchedulerInfo info(Utils::Build::SchedulerIdentifier("sched-host", "127.0.0.1", 5555));
    info.setOnline(true);
    info.setNumSlotsInCluster(slots);
    info.setNumBusySlotsInCluster(busy);
    return info;
}

// Returns a copy of the node, or a default node after failing the test, so a missing uuid does not
// stop the test with a null dereference.
NodeDrawInfo nodeOf(CanvasModel& model, const std::string& uuid)
{
    const NodeMap nodes = model.getNodes();
    const NodeDrawInfo* node = findNodeDrawInfo(nodes, uuid);
    EXPECT_NE(node, nullptr) << uuid;
    return node != nullptr ? *node : NodeDrawInfo();
}

// Takes the index modulo 29, the palette's size.
wxColour paletteAt(std::size_t index)
{
    return initPalette().at(index % 29);
}

// Agent i of n: on ring factor 1 - (i mod rings) / (rings + 1), at angle i * 2pi / n.
TEST(CanvasModelTest, AgentsGoClockwiseRoundTheCentreOnRingsOfTen)
{
    struct Case
    {
        int agents;
        std::vector<double> factors; // of the first agents, in order
    };
    // The factors here fit rings = n / 10 + 1 in integer division: 1 ring for 1 agent, 2 for 10
    // and 11 (factors 1 and 2/3), 3 for 21 (1, 0.75, 0.5).
    const std::vector<Case> cases{{0, {}},
                                  {1, {1.0}},
                                  {10, {1.0, 2.0 / 3, 1.0, 2.0 / 3}},
                                  {11, {1.0, 2.0 / 3, 1.0, 2.0 / 3}},
                                  {21, {1.0, 0.75, 0.5, 1.0, 0.75}}};
    const double radiusX = std::round(kCanvas.width / 3.0);
    const double radiusY = std::round(kCanvas.height / 3.0);
    for (const Case& c : cases)
    {
        CanvasModel model;
        model.update(agentsNamed(c.agents), onlineInfo());
        const auto drawings = model.layout(kCanvas, measure, false);
        // One drawing per agent plus one for the scheduler, while getNodes holds the agents only.
        // With 0 agents that leaves the scheduler drawing alone.
        ASSERT_EQ(drawings.size(), static_cast<size_t>(c.agents) + 1) << c.agents;
        ASSERT_EQ(model.getNodes().size(), static_cast<size_t>(c.agents));
        EXPECT_EQ(drawings.back().node.getCentre(), (NodePoint{300, 225}))
            << "the scheduler is last, centred";
        for (size_t i = 0; i < c.factors.size(); ++i)
        {
            const NodePoint centre = nodeOf(model, uuidFor(static_cast<int>(i))).getCentre();
            const double dx = (centre.x - 300) / radiusX;
            const double dy = (centre.y - 225) / radiusY;
            EXPECT_NEAR(std::hypot(dx, dy), c.factors[i], 0.01) << c.agents << " agents, agent " << i;
            double angle = std::atan2(dy, dx);
            // atan2 returns angles in (-pi, pi]; shifting negatives up by 2 pi makes them
            // comparable to i * 2 pi / n. With y growing downward on screen, rising angles run
            // clockwise.
            if (angle < -1e-9)
                angle += 2 * M_PI;
            EXPECT_NEAR(angle, 2 * M_PI * static_cast<double>(i) / c.agents, 0.02)
                << c.agents << " agents, agent " << i;
        }
    }
    // Agent 0 of one sits right of the centre on the outer ring; its box fits
    // its two lines: "host-0" (42 x 13) and "[0/4]" (35 x 13).
    CanvasModel model;
    model.update(agentsNamed(1), onlineInfo());
    model.layout(kCanvas, measure, false);
    const NodeDrawInfo node = nodeOf(model, uuidFor(0));
    // Agent 0 of 1 has factor 1 and angle 0, which puts it at (300 + 200, 225).
    EXPECT_EQ(node.getCentre(), (NodePoint{500, 225}));
    // The box is 42 + 30 = 72 wide, the wider line plus 30, and 2 * 13 + 10 = 36 high. It is
    // centred on the node's centre, so its corner is (464, 207).
    EXPECT_EQ(node.getRect(), (NodeRect{500 - 36, 225 - 18, 72, 36}));
    EXPECT_EQ(node.getPosition(), (NodePoint{464, 207}));
    EXPECT_EQ(node.getSize(), (NodeSize{72, 36}));
    EXPECT_EQ(node.getToolTip(), "Agent @ host-0");
    EXPECT_FALSE(node.hasWarning());
}

TEST(CanvasModelTest, TheColourSearchStartsAtTheSignedByteSumOfTheHostName)
{
    // The start index is the byte sum modulo 29. 'A' = 65 gives 7, and "ab" and "ba" both give 97
    // + 98 = 195, which is 21. The high-byte names check that each byte counts as a signed char.
    const std::vector<std::pair<std::string, std::size_t>> cases{
        {"", 0}, {"A", 65 % 29}, {"ab", 195 % 29}, {"ba", 195 % 29}, {"\xE9", 22}, {"\xE9\xE9", 28}};
    for (const auto& [name, index] : cases)
        EXPECT_EQ(colourIndexForName(name, 29), index) << name;
    ASSERT_EQ(initPalette().size(), 29u);
    EXPECT_EQ(paletteAt(17), wxColour(0xff, 0xff, 0x0f)) << "banana";
    EXPECT_EQ(paletteAt(2), wxColour(0x66, 0x4a, 0x08)) << "chocolate";
    EXPECT_NE(paletteAt(4), paletteAt(23)) << "both blueberries stay";
}

// Both names start at colour 21. The agent with the lower uuid, laid out first, takes it, and the
// other moves to the next free colour, 22.
TEST(CanvasModelTest, HostNamesOfEqualByteSumGetDifferentColours)
{
    AgentMap agents;
    Utils::addAgentToMap(agents, makeAgent(uuidFor(1), "ab"));
    Utils::addAgentToMap(agents, makeAgent(uuidFor(2), "ba"));
    CanvasModel model;
    model.update(agents, onlineInfo());
    model.layout(kCanvas, measure, false);
    EXPECT_EQ(nodeOf(model, uuidFor(1)).getColour(), paletteAt(21));
    EXPECT_EQ(nodeOf(model, uuidFor(2)).getColour(), paletteAt(22)) << "the next free colour";
}

TEST(CanvasModelTest, WithEveryColourInUseTheColourBeforeTheStartIsTaken)
{
    // Agents host-0 to host-28, added before "A" (uuid 99), take all 29 colours in uuid order. "A"
    // starts at 7, finds every colour in use, and wraps round to end on 6.
    AgentMap agents = agentsNamed(29);
    Utils::addAgentToMap(agents, makeAgent(uuidFor(99), "A"));
    CanvasModel model;
    model.update(agents, onlineInfo());
    model.layout(kCanvas, measure, false);
    // The first 29 agents (in uuid order) take all 29 colours; "A" starts at 7
    // and ends on the colour before it.
    std::set<std::string> colours;
    for (int i = 0; i < 29; ++i)
        colours.insert(nodeOf(model, uuidFor(i)).getColour().GetAsString(wxC2S_HTML_SYNTAX).ToStdString());
    EXPECT_EQ(colours.size(), 29u);
    EXPECT_EQ(nodeOf(model, uuidFor(99)).getColour(), paletteAt(6));
}

TEST(CanvasModelTest, AnOfflineAgentIsWhiteWithAWarningUntilItsNextFullLayout)
{
    AgentMap agents = agentsNamed(2);
    // An agent that is offline when it is first laid out gets white, a warning, and the advisory
    // in its tooltip.
    Utils::addAgentToMap(agents, makeAgent(uuidFor(5), "gone", {{}, {}}, false));
    CanvasModel model;
    model.update(agents, onlineInfo());
    model.layout(kCanvas, measure, false);
    const NodeDrawInfo offline = nodeOf(model, uuidFor(5));
    EXPECT_EQ(offline.getColour(), wxColour(255, 255, 255));
    EXPECT_TRUE(offline.hasWarning());
    EXPECT_EQ(offline.getToolTip(), "Agent @ gone\n\nADVISORY : Agent is offline");

    // Kept in an incremental pass: agent 0 going offline keeps its colour and tooltip.
    const NodeDrawInfo before = nodeOf(model, uuidFor(0));
    // The copy of agent 0 is offline, but the count of agents stays 3. The pass is therefore
    // incremental, and the node keeps the colour, tooltip and unwarned state it already had.
    agents[uuidFor(0)] = makeAgent(uuidFor(0), "host-0", {{}, {}, {}, {}}, false);
    model.update(agents, onlineInfo());
    model.layout(kCanvas, measure, false);
    EXPECT_EQ(nodeOf(model, uuidFor(0)).getColour(), before.getColour());
    EXPECT_EQ(nodeOf(model, uuidFor(0)).getToolTip(), "Agent @ host-0");
    EXPECT_FALSE(nodeOf(model, uuidFor(0)).hasWarning());
}

TEST(CanvasModelTest, AnAgentThatReplacesAnotherIsPlacedRightOfTheCentre)
{
    AgentMap agents = agentsNamed(3);
    CanvasModel model;
    model.update(agents, onlineInfo());
    model.layout(kCanvas, measure, false);
    const NodeDrawInfo kept1 = nodeOf(model, uuidFor(1));
    const NodeDrawInfo kept2 = nodeOf(model, uuidFor(2));

    // Removing one agent and adding another keeps the count at 3, so this is an incremental pass:
    // the two remaining agents keep their places and colours.
    agents.erase(uuidFor(1));
    Utils::addAgentToMap(agents, makeAgent(uuidFor(7), "newcomer"));
    model.update(agents, onlineInfo());
    model.layout(kCanvas, measure, false);
    ASSERT_EQ(model.getNodes().size(), 3u);
    // The newcomer is placed at index 0's position, angle 0, which agent 0 also keeps. The two
    // bubbles share (500, 225).
    EXPECT_EQ(nodeOf(model, uuidFor(7)).getCentre(), (NodePoint{500, 225})) << "index 0, angle 0";
    EXPECT_EQ(nodeOf(model, uuidFor(0)).getCentre(), (NodePoint{500, 225})) << "kept where it was";
    EXPECT_EQ(nodeOf(model, uuidFor(2)).getCentre(), kept2.getCentre());
    EXPECT_EQ(nodeOf(model, uuidFor(2)).getColour(), kept2.getColour());
    // The replaced node is looked up by its old name, uuid 1, and must be gone from the nodes.
    EXPECT_EQ(findNodeDrawInfo(model.getNodes(), kept1.getName()), nullptr) << "the replaced node is gone";
}

TEST(CanvasModelTest, AChangedNumberOfAgentsLaysAllOutAnewKeepingTheirColours)
{
    AgentMap agents;
    Utils::addAgentToMap(agents, makeAgent(uuidFor(1), "ab"));
    Utils::addAgentToMap(agents, makeAgent(uuidFor(2), "ba"));
    CanvasModel model;
    model.update(agents, onlineInfo());
    model.layout(kCanvas, measure, false);
    // "ab" leaves; "ba" keeps the colour it had (not the free start colour).
    agents.erase(uuidFor(1));
    model.update(agents, onlineInfo());
    model.layout(kCanvas, measure, false);
    EXPECT_EQ(nodeOf(model, uuidFor(2)).getColour(), paletteAt(22));
    EXPECT_EQ(nodeOf(model, uuidFor(2)).getCentre(), (NodePoint{500, 225}));
}

TEST(CanvasModelTest, AResizePlacesEveryAgentAnewWithColoursFromThePaletteRule)
{
    AgentMap agents;
    Utils::addAgentToMap(agents, makeAgent(uuidFor(1), "ab"));
    Utils::addAgentToMap(agents, makeAgent(uuidFor(2), "ba"));
    CanvasModel model;
    model.update(agents, onlineInfo());
    model.layout(kCanvas, measure, false);
    agents.erase(uuidFor(1));
    // "zz" has a higher uuid than "ba" (uuid 2), so after a resize "ba" is laid out first.
    Utils::addAgentToMap(agents, makeAgent(uuidFor(3), "zz"));
    model.update(agents, onlineInfo());
    model.layout(kCanvas, measure, false);
    ASSERT_EQ(nodeOf(model, uuidFor(2)).getColour(), paletteAt(22));

    // resize empties the nodes, so the next layout treats every agent as new.
    model.resize();
    EXPECT_TRUE(model.getNodes().empty());
    model.layout({300, 200}, measure, false);
    // On 300 x 200 the centre is (150, 100) and the outer radius across is round(300 / 3) = 100,
    // so index 0 lands at (250, 100).
    EXPECT_EQ(nodeOf(model, uuidFor(2)).getCentre(), (NodePoint{150 + 100, 100}));
    // With its old colour dropped, "ba" takes 21, its own start colour, because it is laid out
    // first.
    EXPECT_EQ(nodeOf(model, uuidFor(2)).getColour(), paletteAt(21)) << "its own start colour again";
}

TEST(CanvasModelTest, BusySlotsGetRingsInTheRequestersColourAndTheirBuildTypesWidth)
{
    const std::string a = uuidFor(1);
    const std::string b = uuidFor(2);
    AgentMap agents;
    // Agent a has three busy slots: type 3 requested by itself, type 1 requested by b, and type 3
    // requested by a uuid that is not in the map. One slot is free.
    Utils::addAgentToMap(
        agents,
        makeAgent(a, "ab", {{"job-1", 3, a}, {}, {"job-2", 1, b}, {"job-3", 3, "not-a-known-agent"}}));
    Utils::addAgentToMap(agents, makeAgent(b, "ba"));
    CanvasModel model;
    model.update(agents, onlineInfo());
    const auto drawings = model.layout(kCanvas, measure, false);
    ASSERT_EQ(drawings.size(), 3u);
    const NodeDrawing& drawing = drawings[0];
    ASSERT_EQ(drawing.node.getName(), a);
    EXPECT_EQ(drawing.busySlots, 3u);
    // The label is busy slots over all slots, here 3 of 4.
    EXPECT_EQ(drawing.node.getLabel(), "[3/4]");
    const NodePoint p = drawing.node.getPosition();
    const NodeSize s = drawing.node.getSize();
    const wxColour own = paletteAt(21);
    const wxColour other = paletteAt(22);
    // Each busy slot adds a ring in its requester's colour, in slot order. The unknown requester's
    // ring takes the agent's own colour. Build type 3 draws 4 wide and type 1 draws 1 wide. The
    // k-th ring (from 0) sits 4 + 5k pixels outside the box, and its outline 1 pixel further out:
    // 4/5, 9/10, 14/15.
    const std::vector<SlotRing> expected{{own,
                                          4,
                                          {p.x - 4, p.y - 4, s.width + 8, s.height + 8},
                                          {p.x - 5, p.y - 5, s.width + 10, s.height + 10}},
                                         {other,
                                          1,
                                          {p.x - 9, p.y - 9, s.width + 18, s.height + 18},
                                          {p.x - 10, p.y - 10, s.width + 20, s.height + 20}},
                                         {own,
                                          4,
                                          {p.x - 14, p.y - 14, s.width + 28, s.height + 28},
                                          {p.x - 15, p.y - 15, s.width + 30, s.height + 30}}};
    ASSERT_EQ(drawing.rings.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ(drawing.rings[i].colour, expected[i].colour) << i;
        EXPECT_EQ(drawing.rings[i].width, expected[i].width) << i;
        EXPECT_EQ(drawing.rings[i].ring, expected[i].ring) << i;
        EXPECT_EQ(drawing.rings[i].outline, expected[i].outline) << i;
    }
    // Drawings come in uuid order with the scheduler last, so index 1 is agent b, which has no
    // busy slots.
    EXPECT_TRUE(drawings[1].rings.empty());
    EXPECT_EQ(drawings[1].busySlots, 0u);
}

TEST(CanvasModelTest, TextAndOutlineContrastWithTheBubble)
{
    const wxColour white(255, 255, 255);
    const wxColour black(0, 0, 0);
    struct Case
    {
        wxColour bubble;
        wxColour text;
        wxColour outline;
    };
    // Brightness 0.299 R + 0.587 G + 0.114 B: below 100 white text, below 120 a white pen.
    const std::vector<Case> cases{
        {wxColour("#ffff0f"), black, black},     {wxColour("#664a08"), white, white},
        {wxColour(100, 100, 100), black, white}, {wxColour(99, 99, 99), white, white},
        {wxColour(0, 0, 255), white, white},     {wxColour(120, 120, 120), black, black},
        {wxColour(119, 119, 119), black, white}, {wxColour(255, 255, 255), black, black}};
    for (const Case& c : cases)
    {
        EXPECT_EQ(textColourFor(c.bubble), c.text) << c.bubble.GetAsString(wxC2S_HTML_SYNTAX).ToStdString();
        EXPECT_EQ(outlineColourFor(c.bubble), c.outline)
            << c.bubble.GetAsString(wxC2S_HTML_SYNTAX).ToStdString();
    }
}

TEST(CanvasModelTest, LabelsAndTheCentreNodeFollowTheSchedulerAndTheLogLevel)
{
    auto agent = makeAgent(uuidFor(1), "ab", {{"job-1", 1, uuidFor(1)}, {}});
    agent->setBuildQueueLength(7);
    Utils::Build::BuildQueueStats stats;
    stats.getScheduledFromRemoteAgentStats().setPending(2);
    stats.getScheduledToLocalAgentStats().setPending(3);
    stats.getPreProcessingStats().setPending(4);
    stats.getPreProcessingStats().setRunning(5);
    agent->setBuildQueueStats(stats);
    // With the second argument true, figures from the build queue length (7) and the queue stats
    // are appended in parentheses.
    EXPECT_EQ(CanvasModel::agentLabel(*agent, false), "[1/2]");
    EXPECT_EQ(CanvasModel::agentLabel(*agent, true), "[1/2] (7,5,4,5)");

    SchedulerInfo info = onlineInfo(12, 3);
    info.setSchedulingQueueLength(6);
    info.setScheduledQueueLength(9);
    // The scheduler label is busy over total slots; with the flag it adds the scheduling and
    // scheduled queue lengths, 6 and 9.
    EXPECT_EQ(CanvasModel::schedulerLabel(info, false), "[3/12]");
    EXPECT_EQ(CanvasModel::schedulerLabel(info, true), "[3/12] (6,9)");

    CanvasModel model;
    // With no agents, the layout holds only the centre node: grey, with the scheduler's host name
    // as its tooltip.
    model.update(AgentMap(), info);
    const auto online = model.layout(kCanvas, measure, false);
    ASSERT_EQ(online.size(), 1u) << "no agents: the centre node only";
    EXPECT_EQ(online[0].hostName, "sched-host");
    EXPECT_EQ(online[0].node.getToolTip(), "Scheduler @ sched-host");
    EXPECT_EQ(online[0].node.getColour(), wxColour(192, 192, 192));
    // The box fits the host name drawn in it ("sched-host", 70 wide).
    EXPECT_EQ(online[0].node.getRect(), (NodeRect{300 - 50, 225 - 18, 100, 36}));

    // After clear, a layout with its last argument true draws the centre as not connected, in both
    // its label and its tooltip.
    model.clear();
    const auto offline = model.layout(kCanvas, measure, true);
    EXPECT_EQ(offline[0].node.getLabel(), "[not connected]");
    EXPECT_EQ(offline[0].node.getToolTip(), "Scheduler [not connected]");

    // A default SchedulerInfo has no host name, so the centre is named "Scheduler".
    model.update(AgentMap(), SchedulerInfo());
    EXPECT_EQ(model.layout(kCanvas, measure, false)[0].hostName, "Scheduler");
}

TEST(CanvasModelTest, TheTooltipIsTheFirstNodeUnderTheMouse)
{
    CanvasModel model;
    model.update(agentsNamed(1), onlineInfo());
    model.layout(kCanvas, measure, false);
    // The agent box is 464..536 by 207..243 and includes its top-left corner. The canvas centre
    // (300, 225) falls only in the scheduler's box.
    EXPECT_EQ(model.toolTipAt(500, 225), "Agent @ host-0");
    EXPECT_EQ(model.toolTipAt(464, 207), "Agent @ host-0") << "the box's corner";
    EXPECT_EQ(model.toolTipAt(300, 225), "Scheduler @ sched-host");
    EXPECT_EQ(model.toolTipAt(10, 10), "") << "outside every bubble";
}

// Each step is an update; a requested repaint is painted before the next step.
TEST(CanvasModelTest, OnlyAChangeThatTheCanvasShowsAsksForARepaint)
{
    const std::string a = uuidFor(1);
    struct Step
    {
        const char* what;
        std::function<void(AgentMap&, SchedulerInfo&)> change;
        bool repaint;
    };
    // Only changes the canvas shows ask for a repaint: agents joining or leaving, a slot's job,
    // file or requester, queue lengths, spare slots, and the scheduler's online state. The count
    // of jobs running in the cluster does not. An unchanged update right after a paint asks for
    // nothing.
    const std::vector<Step> steps{
        {"the first list", [](AgentMap&, SchedulerInfo&) {}, true},
        {"the same list again", [](AgentMap&, SchedulerInfo&) {}, false},
        {"an agent joins", [&](AgentMap& m, SchedulerInfo&) { Utils::addAgentToMap(m, makeAgent(a, "ab")); },
         true},
        {"unchanged", [](AgentMap&, SchedulerInfo&) {}, false},
        {"jobs running only", [](AgentMap&, SchedulerInfo& i) { i.setNumJobsRunningInCluster(9); }, false},
        {"a slot gets busy",
         [&](AgentMap& m, SchedulerInfo&) {
             m[a] = makeAgent(a, "ab", {{"job-1", 3, a}, {}, {}, {}});
         },
         true},
        {"another file in that slot",
         [&](AgentMap& m, SchedulerInfo&) {
             m[a] = makeAgent(a, "ab", {{"job-1", 3, a, "b.cpp"}, {}, {}, {}});
         },
         true},
        {"another requester",
         [&](AgentMap& m, SchedulerInfo&) {
             m[a] = makeAgent(a, "ab", {{"job-1", 3, "x", "b.cpp"}, {}, {}, {}});
         },
         true},
        {"the build queue grows", [&](AgentMap& m, SchedulerInfo&) { m[a]->setBuildQueueLength(3); }, true},
        {"the scheduling queue grows", [](AgentMap&, SchedulerInfo& i) { i.setSchedulingQueueLength(2); },
         true},
        {"spare slots", [](AgentMap&, SchedulerInfo& i) { i.setNumSpareSlotsInCluster(4); }, true},
        {"the scheduler goes offline", [](AgentMap&, SchedulerInfo& i) { i.setOnline(false); }, true},
        {"the agent is replaced by another",
         [&](AgentMap& m, SchedulerInfo&)
         {
             m.clear();
             Utils::addAgentToMap(m, makeAgent(uuidFor(2), "ab"));
         },
         true},
        {"unchanged at the end", [](AgentMap&, SchedulerInfo&) {}, false}};
    CanvasModel model;
    AgentMap agents;
    SchedulerInfo info = onlineInfo();
    unsigned repaints = 0;
    unsigned expectedRepaints = 0;
    for (const Step& step : steps)
    {
        // Each step changes the same map and info in place, so its change builds on every earlier
        // step.
        step.change(agents, info);
        const bool repaint = model.update(agents, info);
        EXPECT_EQ(repaint, step.repaint) << step.what;
        if (repaint)
        {
            ++repaints;
            model.layout(kCanvas, measure, false);
            // painted clears the pending request, so the next unchanged update can return false.
            model.painted();
        }
        expectedRepaints += step.repaint ? 1 : 0;
    }
    EXPECT_EQ(repaints, expectedRepaints);

    // Two updates before a paint both ask; losing the connection asks too.
    Utils::addAgentToMap(agents, makeAgent(uuidFor(3), "cd"));
    EXPECT_TRUE(model.update(agents, info));
    // No paint came between them, so the second update still asks even though its data equals the
    // first's.
    EXPECT_TRUE(model.update(agents, info));
    model.painted();
    model.clear();
    // clear leaves the model wanting a redraw, even right after a paint.
    EXPECT_TRUE(model.needsRedraw());
}
} // namespace
} // namespace Quarn::Monitor
