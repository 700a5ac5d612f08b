/*
 * Exercises the monitor's bubble canvas by building agent maps and scheduler info in code and
 * feeding them to the canvas, either directly through update or through a scripted or real
 * scheduler. The tests then check the layout model, rendered pixels, repaint counters and
 * tooltips. Pixel probes take their positions from the model through node(), not from fixed
 * coordinates, so expectTheScene serves both the plain DC and the Cairo renderer. The fixture
 * supplies frame, pumpUntil and the scripted scheduler; pumpUntil runs the event loop so paints
 * happen between steps. The last test starts a live scheduler and two LiveAgent processes.
 */
#include "monitor/BubblesCanvas.h"
#include "MonitorWindowFixture.h"
#include "monitor/CanvasPalette.h"
#include "platform/ProcessConfinement.h"
#include "support/FakeCompiler.h"
#include "support/InstalledTree.h"
#include "support/RunningProgram.h"
#include "support/ScriptedHook.h"
#include "support/TextAndWaits.h"

#include <wx/bitmap.h>
#include <wx/image.h>

#include <gtest/gtest.h>

#include <cstdlib>

namespace Quarn::Monitor
{
namespace
{
using namespace Testing;
using Utils::Agent;
using Utils::AgentMap;
using Utils::Build::SchedulerInfo;

// These uuids key the agents in each AgentMap and in the canvas model; node() and findNodeDrawInfo
// look bubbles up by them.
const std::string kBusyUuid = "00000000-0000-0000-0000-000000000001";
const std::string kIdleUuid = "00000000-0000-0000-0000-000000000002";
const std::string kOfflineUuid = "00000000-0000-0000-0000-000000000003";

// A host name whose colour search starts at the palette index.
std::string hostNamed(std::size_t index)
{
    // Tries host-0, host-1 and so on, returning only once a name maps to the wanted index.
    for (int n = 0;; ++n)
    {
        const std::string name = "host-" + std::to_string(n);
        // Choosing the host name this way makes the colour of each test bubble predictable, so
        // expectTheScene can assert banana for hostNamed(17) and chocolate for hostNamed(2).
        if (colourIndexForName(name, 29) == index)
            return name;
    }
}

// An agent whose first `busy` of four slots compile, the first for `firstFor`.
std::shared_ptr<Agent> makeAgent(const std::string& uuid, const std::string& host, unsigned busy,
                                 const std::string& firstFor = std::string(), bool online = true)
{
    Utils::Build::BuildSlotVector slots;
    // Slots 0 to busy-1 get job-n, item-n, file.cpp and a requester; the others get empty strings.
    // For example, with busy 4 and firstFor kIdleUuid, slot 0 builds for kIdleUuid and slots 1 to
    // 3 build for the agent's own uuid.
    for (Poco::UInt32 n = 0; n < 4; ++n)
    {
        const bool used = n < busy;
        // An empty firstFor leaves every used slot building for the agent itself.
        const std::string requester = n == 0 && !firstFor.empty() ? firstFor : uuid;
        Utils::Build::createBuildSlot(slots, n, used ? "job-" + std::to_string(n) : "",
                                      used ? "item-" + std::to_string(n) : "", 3, used ? "file.cpp" : "",
                                      used ? requester : "");
    }
    auto agent = std::make_shared<Agent>(Utils::AgentIdentifier(host, "127.0.0.1", 5556, uuid), slots);
    // An agent created offline is the one expectTheScene expects drawn white with a warning icon.
    agent->setOnline(online);
    return agent;
}

// For example, schedulerInfo(8, 4) describes a cluster with 8 slots, 4 of them busy.
SchedulerInfo schedulerInfo(unsigned slots, unsigned busy)
{
    SchedulerInfo info(Utils::Build::SchedulerIdentifier("sched-host", "127.0.0.1", 5555));
    info.setOnline(true);
    info.setNumSlotsInCluster(slots);
    info.setNumBusySlotsInCluster(busy);
    return info;
}

// A banana agent building four jobs (the first for the chocolate one), the
// chocolate agent idle, and an agent that went offline.
AgentMap threeAgents()
{
    AgentMap agents;
    // The busy agent fills all four slots, and slot 0 works for the idle agent; that slot produces
    // the chocolate inner ring probed in expectTheScene.
    Utils::addAgentToMap(agents, makeAgent(kBusyUuid, hostNamed(17), 4, kIdleUuid));
    Utils::addAgentToMap(agents, makeAgent(kIdleUuid, hostNamed(2), 0));
    Utils::addAgentToMap(agents, makeAgent(kOfflineUuid, "lost", 0, "", false));
    return agents;
}

// Compares each channel within the tolerance (12 by default), so small differences at anti-aliased
// edges still match.
bool near(const wxImage& image, int x, int y, const wxColour& colour, int tolerance = 12)
{
    return std::abs(image.GetRed(x, y) - colour.Red()) <= tolerance &&
           std::abs(image.GetGreen(x, y) - colour.Green()) <= tolerance &&
           std::abs(image.GetBlue(x, y) - colour.Blue()) <= tolerance;
}

// Formats a pixel for failure messages, for example "(2,2) is 255,255,255".
std::string pixel(const wxImage& image, int x, int y)
{
    return "(" + std::to_string(x) + "," + std::to_string(y) + ") is " + std::to_string(image.GetRed(x, y)) +
           "," + std::to_string(image.GetGreen(x, y)) + "," + std::to_string(image.GetBlue(x, y));
}

// Pixels in the rectangle for which the test holds.
int count(const wxImage& image, const wxRect& rect, const std::function<bool(int, int, int)>& test)
{
    int found = 0;
    // Clips the rectangle to the image. GetBottom and GetRight are inclusive, hence the +1, and a
    // rectangle partly outside the image counts only the pixels inside it.
    for (int y = std::max(rect.y, 0); y < std::min(rect.GetBottom() + 1, image.GetHeight()); ++y)
        for (int x = std::max(rect.x, 0); x < std::min(rect.GetRight() + 1, image.GetWidth()); ++x)
            if (test(image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y)))
                ++found;
    return found;
}

// A real agent installed in a tree of its own with two build slots, registered
// with the scheduler on the port. Its compiler hangs in every compilation until
// the agent ends it; its hook's sources are a.cpp, b.cpp and c.cpp.
struct LiveAgent
{
    // Members initialise in declaration order, so tree must stay declared before compiler and
    // hook, which are built from it.
    LiveAgent(unsigned schedulerPort, const std::string& uuid)
        : port(TestSupport::unusedLocalPort()), compiler(tree.clExeDirectory(), "cl.exe"), hook(tree, port)
    {
        // Keeps each fake compilation running, so the agent's slots stay busy while the test
        // inspects the canvas.
        compiler.sleepFor(600);
        TestSupport::configureAgent(tree, schedulerPort);
        // Gives the agent the test's uuid, so its bubble is found under kBusyUuid or kIdleUuid.
        TestSupport::writeTextFile(tree.path("opt/Quarn/bin/quarn-agent.dynamic.xml"),
                                   "<config><agent><uuid>" + uuid + "</uuid></agent></config>");
        for (const std::string name : {"a", "b", "c"})
            TestSupport::writeTextFile(tree.path("project/" + name + ".cpp"),
                                       "int " + name + "() { return 1; }\n");
        // The agent starts last, after its configuration and sources are written, and listens on
        // its own port on the loopback address.
        program = std::make_unique<TestSupport::RunningProgram>(
            tree, "quarn-agent",
            std::map<std::string, std::string>{
                {"QUARN_AGENT_ADDRESS", "127.0.0.1"},
                {"QUARN_AGENT_PORT", std::to_string(port)},
                // The other agent's jobs compile confined; the fake compiler records its runs beside itself.
                {Platform::ProcessConfinement::kTestWritableVariable, tree.clExeDirectory()}});
    }

    bool seesScheduler() const { return TestSupport::agentSeesSchedulerOnline(port); }

    TestSupport::InstalledTree tree;
    unsigned port;
    TestSupport::FakeCompiler compiler;
    TestSupport::ScriptedHook hook;
    std::unique_ptr<TestSupport::RunningProgram> program;
};

class BubblesCanvasTest : public MonitorWindowTest
{
protected:
    BubblesCanvas* canvas() { return frame->getCanvas(); }

    // Renders off-screen into a 480x360 24-bit bitmap with the given renderer; nullptr selects the
    // plain DC. The layout depends on this size: the first agent's centre is 480/2 + 480/3 = 400
    // across and 360/2 = 180 down.
    wxImage render(wxGraphicsRenderer* renderer)
    {
        canvas()->setRenderer(renderer);
        wxBitmap bitmap(480, 360, 24);
        canvas()->renderTo(bitmap);
        return bitmap.ConvertToImage();
    }

    // Copies the bubble out of the model. When it is missing, this records a failure and returns a
    // default NodeDrawInfo so the caller can go on.
    NodeDrawInfo node(const std::string& uuid)
    {
        const NodeMap nodes = canvas()->getModel().getNodes();
        const NodeDrawInfo* found = findNodeDrawInfo(nodes, uuid);
        EXPECT_NE(found, nullptr) << uuid;
        return found != nullptr ? *found : NodeDrawInfo();
    }

    // Probes at the places the layout computed.
    void expectTheScene(const wxImage& image)
    {
        const wxColour banana("#ffff0f");
        const wxColour chocolate("#664a08");
        // The corner stays background white.
        EXPECT_TRUE(near(image, 2, 2, *wxWHITE)) << pixel(image, 2, 2);
        const NodeDrawInfo busy = node(kBusyUuid);
        const NodeDrawInfo idle = node(kIdleUuid);
        const NodeDrawInfo offline = node(kOfflineUuid);
        const NodeDrawInfo centre = canvas()->getModel().getSchedulerNode();
        // As traced in render: 240 + 160 = 400, and 180 is half the height.
        ASSERT_EQ(busy.getCentre(), (NodePoint{400, 180})) << "agent 0, right of the centre";
        ASSERT_EQ(busy.getColour(), banana);
        ASSERT_EQ(idle.getColour(), chocolate);
        // Probes 6 pixels inside each bubble's left edge at centre height, inside the fill but
        // clear of the centred label.
        for (const NodeDrawInfo& bubble : {busy, idle, centre})
        {
            const int x = bubble.getPosition().x + 6;
            const int y = bubble.getCentre().y;
            EXPECT_TRUE(near(image, x, y, bubble.getColour()))
                << bubble.getName() << " " << pixel(image, x, y);
        }
        // The rings: the first slot builds for the chocolate agent, the second for itself.
        const int left = busy.getPosition().x;
        // The inner ring, 3 pixels outside the bubble, shows slot 0's requester (the chocolate
        // agent); the ring 8 pixels out shows slot 1 building for itself.
        const int y = busy.getCentre().y;
        EXPECT_TRUE(near(image, left - 3, y, chocolate)) << pixel(image, left - 3, y);
        EXPECT_TRUE(near(image, left - 8, y, banana)) << pixel(image, left - 8, y);
        // The line from the centre, 4 / 2 pixels wide.
        const int lineX = (centre.getRect().x + centre.getRect().width + left - 20) / 2;
        const auto bananaLike = [](int r, int g, int b) { return r > 240 && g > 240 && b < 60; };
        // A 1x7 column from y-3 to y+3 must cross the line; the column from y-40 to y-11 must not
        // hold any line colour.
        EXPECT_GT(count(image, wxRect(lineX, y - 3, 1, 7), bananaLike), 0) << "the line at x " << lineX;
        EXPECT_EQ(count(image, wxRect(lineX, y - 40, 1, 30), bananaLike), 0) << "nothing above the line";
        // Black text on banana, white text on chocolate.
        const auto textArea = [](const NodeDrawInfo& bubble)
        { return wxRect(bubble.getCentre().x - 20, bubble.getCentre().y - 12, 40, 24); };
        // The label areas are 40x24 around each centre; more than 5 dark pixels count as black
        // text and more than 5 light pixels as white text.
        EXPECT_GT(
            count(image, textArea(busy), [](int r, int g, int b) { return r < 60 && g < 60 && b < 60; }), 5);
        EXPECT_GT(
            count(image, textArea(idle), [](int r, int g, int b) { return r > 200 && g > 200 && b > 200; }),
            5);
        // The offline agent: a white bubble with the warning icon above its name.
        EXPECT_EQ(offline.getColour(), *wxWHITE);
        // This rectangle starts at the offline bubble's centre x, 40 pixels above its centre, and
        // is 60x36; more than 10 orange-like pixels there count as the icon.
        const wxRect above(offline.getCentre().x, offline.getCentre().y - 40, 60, 36);
        EXPECT_GT(
            count(image, above, [](int r, int g, int b) { return r > 200 && g > 100 && g < 230 && b < 80; }),
            10)
            << "the warning icon";
    }
};

TEST_F(BubblesCanvasTest, OffScreenRenderingOnThePlainDCPutsBubblesRingsAndTheLineWhereTheLayoutSays)
{
    canvas()->update(threeAgents(), schedulerInfo(8, 4));
    // A null renderer makes the canvas draw on the plain DC.
    const wxImage image = render(nullptr);
    expectTheScene(image);
    saveImage(image, "canvas-offscreen-plain");
}

TEST_F(BubblesCanvasTest, TheCairoRendererDrawsTheSameSceneAntiAliased)
{
    ASSERT_NE(wxGraphicsRenderer::GetCairoRenderer(), nullptr);
    // The canvas is expected to use Cairo by default, before render sets it.
    EXPECT_EQ(canvas()->getRenderer(), wxGraphicsRenderer::GetCairoRenderer()) << "the canvas draws with it";
    canvas()->update(threeAgents(), schedulerInfo(8, 4));
    const wxImage image = render(wxGraphicsRenderer::GetCairoRenderer());
    expectTheScene(image);
    saveImage(image, "canvas-offscreen-cairo");
}

TEST_F(BubblesCanvasTest, TheWindowRepaintsOnlyForChangesItShows)
{
    // Waits for the first paint so the window's initial paint is already in the baseline.
    ASSERT_TRUE(pumpUntil([&] { return canvas()->getPaints() > 0; }));
    EXPECT_EQ(canvas()->GetBackgroundStyle(), wxBG_STYLE_PAINT);
    // Each step adds one to this baseline only when it should trigger a repaint.
    const unsigned requests = canvas()->getRepaintRequests();
    AgentMap agents;
    Utils::addAgentToMap(agents, makeAgent(kIdleUuid, "quiet", 0));

    struct Step
    {
        const char* what;
        AgentMap agents;
        SchedulerInfo info;
        bool repaint;
    };
    AgentMap busy;
    Utils::addAgentToMap(busy, makeAgent(kIdleUuid, "quiet", 2));
    SchedulerInfo moreJobs = schedulerInfo(4, 2);
    moreJobs.setNumJobsRunningInCluster(7);
    // Identical lists and changes to the number of running jobs alone must not repaint; new
    // agents, busy slots and departures must.
    const std::vector<Step> steps{{"an agent appears", agents, schedulerInfo(4, 0), true},
                                  {"the same list", agents, schedulerInfo(4, 0), false},
                                  {"two slots busy", busy, schedulerInfo(4, 2), true},
                                  {"jobs running only", busy, moreJobs, false},
                                  {"the agent leaves", AgentMap(), schedulerInfo(0, 0), true}};
    unsigned expected = requests;
    for (const Step& step : steps)
    {
        const unsigned paints = canvas()->getPaints();
        canvas()->update(step.agents, step.info);
        expected += step.repaint ? 1 : 0;
        EXPECT_EQ(canvas()->getRepaintRequests(), expected) << step.what;
        if (step.repaint)
        {
            // Waits for a paint after the update and for the redraw flag to clear, and only then
            // compares the model's node count with the agents pushed.
            ASSERT_TRUE(pumpUntil([&] { return canvas()->getPaints() > paints && !canvas()->needsRedraw(); }))
                << step.what;
            EXPECT_EQ(canvas()->getModel().getNodes().size(), step.agents.size()) << step.what;
        }
    }
}

TEST_F(BubblesCanvasTest, TheTooltipFollowsTheMouseAndAResizeLaysOutAnew)
{
    canvas()->update(threeAgents(), schedulerInfo(8, 4));
    ASSERT_TRUE(
        pumpUntil([&] { return !canvas()->needsRedraw() && canvas()->getModel().getNodes().size() == 3; }));
    const NodeDrawInfo busy = node(kBusyUuid);
    // Sends a synthetic motion event straight to the canvas and returns the tooltip it set, with
    // no real pointer movement needed.
    const auto moveTo = [&](int x, int y)
    {
        wxMouseEvent motion(wxEVT_MOTION);
        motion.SetPosition(wxPoint(x, y));
        canvas()->ProcessWindowEvent(motion);
        return canvas()->GetToolTipText().ToStdString();
    };
    EXPECT_EQ(moveTo(busy.getCentre().x, busy.getCentre().y), "Agent @ " + hostNamed(17));
    const NodeDrawInfo offline = node(kOfflineUuid);
    EXPECT_EQ(moveTo(offline.getCentre().x, offline.getCentre().y),
              "Agent @ lost\n\nADVISORY : Agent is offline");
    const wxSize size = canvas()->GetClientSize();
    // The middle of the client area is where the scheduler bubble sits; the top-left corner hits
    // no bubble, so the tooltip is empty there.
    EXPECT_EQ(moveTo(size.GetWidth() / 2, size.GetHeight() / 2), "Scheduler @ sched-host");
    EXPECT_EQ(moveTo(1, 1), "");

    const unsigned paints = canvas()->getPaints();
    // Grows the frame by 100x60; the wait below covers both the canvas size change and a fresh
    // paint.
    frame->SetClientSize(frame->GetClientSize() + wxSize(100, 60));
    ASSERT_TRUE(pumpUntil(
        [&]
        {
            return canvas()->GetClientSize() == size + wxSize(100, 60) && canvas()->getPaints() > paints &&
                   canvas()->getModel().getNodes().size() == 3;
        }));
    const int width = canvas()->GetClientSize().GetWidth();
    // For example, a width of 580 gives lround(193.33) + 290 = 483, the same rule as the 400
    // traced for width 480.
    EXPECT_EQ(node(kBusyUuid).getCentre().x, static_cast<int>(std::lround(width / 3.0)) + width / 2)
        << "placed anew for the new size";
}

TEST_F(BubblesCanvasTest, TheCanvasFollowsTheSchedulersAgentsListsWithScreenshots)
{
    // Lists pushed before the subscription would not reach the canvas, so the test waits for
    // exactly one subscriber.
    connect();
    // Lists pushed from here on reach the monitor's subscription.
    ASSERT_TRUE(scheduler.waitFor([&] { return scheduler.subscribers() == 1; }));
    AgentMap agents;
    Utils::addAgentToMap(agents, makeAgent(kBusyUuid, "build-pc-1", 0));
    Utils::addAgentToMap(agents, makeAgent(kIdleUuid, "build-pc-2", 0));
    scheduler.pushAgentsList(agents, schedulerInfo(8, 0));
    ASSERT_TRUE(
        pumpUntil([&] { return canvas()->getModel().getNodes().size() == 2 && !canvas()->needsRedraw(); }));
    saveScreenshot("canvas-agents-idle");

    agents.clear();
    Utils::addAgentToMap(agents, makeAgent(kBusyUuid, "build-pc-1", 4, kIdleUuid));
    Utils::addAgentToMap(agents, makeAgent(kIdleUuid, "build-pc-2", 3));
    scheduler.pushAgentsList(agents, schedulerInfo(8, 7));
    // "[3/4]" is the label for three of four slots busy. The test waits for the label, not the
    // node count, because the node count does not change in this step.
    ASSERT_TRUE(pumpUntil([&] { return node(kIdleUuid).getLabel() == "[3/4]" && !canvas()->needsRedraw(); }));
    saveScreenshot("canvas-agents-busy");

    agents.erase(kIdleUuid);
    scheduler.pushAgentsList(agents, schedulerInfo(4, 4));
    ASSERT_TRUE(
        pumpUntil([&] { return canvas()->getModel().getNodes().size() == 1 && !canvas()->needsRedraw(); }));
    saveScreenshot("canvas-agent-left");

    // Refused from now on, then dropped: the canvas shows the scheduler as not connected.
    scheduler.setConnectStatus(3, "Not a valid cluster_secret_key");
    scheduler.restart();
    ASSERT_TRUE(
        pumpUntil([&] { return canvas()->getModel().getSchedulerNode().getLabel() == "[not connected]"; }));
    EXPECT_TRUE(canvas()->getModel().getNodes().empty());
}

// The real scheduler and two real agents, each installed in a tree of its own
// with two build slots. Each agent's hook submits three jobs; the compiler
// hangs in every compilation until its agent ends it, so all four slots of the
// cluster stay busy until the second agent leaves.
TEST_F(BubblesCanvasTest, ALiveSchedulersAgentsAppearBuildingAndOneLeaves)
{
    LiveScheduler live;
    writeConfig("quarn-monitor.xml", "<scheduler><ip_address>127.0.0.1</ip_address><ip_port>" +
                                         std::to_string(live.port) + "</ip_port></scheduler>");
    app().loadConfiguration();
    app().startSchedulerClient();
    // Connecting to a freshly started scheduler gets 60 seconds; on failure the scheduler's log is
    // printed.
    ASSERT_TRUE(pumpUntil([&] { return status(0) == "Connected"; }, std::chrono::seconds(60))) << live.log();

    LiveAgent first(live.port, kBusyUuid);
    LiveAgent second(live.port, kIdleUuid);
    // An empty secondLabel means the second agent's bubble must be gone. Both bubbles must be free
    // of warnings, and the canvas must have no redraw pending.
    const auto labels = [&](const std::string& firstLabel, const std::string& secondLabel)
    {
        const NodeMap nodes = canvas()->getModel().getNodes();
        const NodeDrawInfo* one = findNodeDrawInfo(nodes, kBusyUuid);
        const NodeDrawInfo* two = findNodeDrawInfo(nodes, kIdleUuid);
        return one != nullptr && one->getLabel() == firstLabel && !one->hasWarning() &&
               (secondLabel.empty()
                    ? two == nullptr
                    : two != nullptr && two->getLabel() == secondLabel && !two->hasWarning()) &&
               !canvas()->needsRedraw();
    };
    // Lists every bubble with its label and offline state for failure messages.
    const auto seen = [&]
    {
        std::string text = "the canvas shows:";
        for (const auto& [uuid, node] : canvas()->getModel().getNodes())
            text += " " + uuid + " " + node.getLabel() + (node.hasWarning() ? " offline" : "") + ";";
        return text + "\n";
    };
    ASSERT_TRUE(pumpUntil([&] { return labels("[0/2]", "[0/2]"); }, std::chrono::seconds(120)))
        << seen() << live.log() << first.program->log() << second.program->log();
    // Submitting jobs before both agents see the scheduler online could lose them, so this wait
    // comes first.
    ASSERT_TRUE(TestSupport::waitFor([&] { return first.seesScheduler() && second.seesScheduler(); }));
    saveScreenshot("live-canvas-start");

    // Six jobs for four slots, numbered 0 to 5 by submission order; two per agent start and the
    // rest wait.
    std::vector<TestSupport::ScriptedHook::Submitted> submitted;
    for (LiveAgent* agent : {&first, &second})
        for (const char* source : {"a.cpp", "b.cpp", "c.cpp"})
            submitted.push_back(agent->hook.submit(source, static_cast<int>(submitted.size())));
    // Every slot of both agents compiles (the compiler of each ran twice).
    ASSERT_TRUE(pumpUntil(
        [&] { return labels("[2/2]", "[2/2]") && first.compiler.runs() == 2 && second.compiler.runs() == 2; },
        std::chrono::seconds(120)))
        << seen() << live.log() << first.program->log() << second.program->log();
    // The scheduler bubble shows all four cluster slots busy.
    EXPECT_EQ(canvas()->getModel().getSchedulerNode().getLabel(), "[4/4]");
    saveScreenshot("live-canvas-both-agents-busy");

    // The jobs the leaving agent built for the first one come back to it, or end
    // with the stopping agent's answer: how many of its slots stay busy depends
    // on the moment the agent stopped.
    EXPECT_EQ(second.program->stop(), 0) << second.program->log();
    ASSERT_TRUE(pumpUntil(
        [&]
        {
            const NodeMap nodes = canvas()->getModel().getNodes();
            const NodeDrawInfo* one = findNodeDrawInfo(nodes, kBusyUuid);
            // Only the remaining bubble and its online state are checked; its label depends on
            // when the other agent stopped.
            return nodes.size() == 1 && one != nullptr && !one->hasWarning() && !canvas()->needsRedraw();
        },
        std::chrono::seconds(120)))
        << seen() << live.log() << first.program->log();
    saveScreenshot("live-canvas-one-agent-left");
}
} // namespace
} // namespace Quarn::Monitor
