/*
 * Tests the settings dialog in three ways: filled from sample values and read back, refusing OK
 * while the scheduler address or secret is empty, and run through the app's showSettings against a
 * live test scheduler. EditSettings stands in for the user of the modal dialog. It applies an
 * edit, then either returns the chosen answer or replays the OK click and reports whether the
 * dialog accepted it. pageNames reads the notebook tabs, so a test can tell which pages a given
 * set of constructor flags builds. The last test writes a config, connects, and checks that only
 * an accepted port change saves the file and moves the monitor to the other scheduler.
 */
#include "monitor/SettingsDialog.h"
#include "MonitorWindowFixture.h"
#include "monitor/SettingsManager.h"
#include "platform/UsableProcessors.h"

#include <wx/notebook.h>

#include <gtest/gtest.h>

namespace Quarn::Monitor
{
namespace
{
using namespace Testing;

// Sample values that the tests read back through getSettings, for example port 5600 and the 700 MB
// cache, so each control must round-trip its field.
SettingsValues someValues()
{
    SettingsValues values;
    values.common.schedulerAddress = "sched-host";
    values.common.schedulerPort = 5600;
    values.common.clusterSecretKey = "s3cret";
    values.common.cache.maxDiskSpaceMb = 700;
    values.agent.bindAddress = "10.0.0.5";
    values.agent.bindPort = 5700;
    values.agent.numberOfBuildSlots = 3;
    return values;
}

// Sends the OK button event through the dialog's own event handling, as a real click would, so the
// dialog's checks run before it closes or shows a message.
void clickOk(wxDialog& dialog)
{
    wxCommandEvent click(wxEVT_BUTTON, wxID_OK);
    click.SetEventObject(&dialog);
    dialog.ProcessWindowEvent(click);
}

// The settings dialog as the user would fill it in: the edit, then OK (or Cancel).
class EditSettings : public wxExpectModalBase<SettingsDialog, EditSettings>
{
public:
    // change runs on the dialog before anything else; button is the answer this expectation gives
    // for the modal dialog.
    EditSettings(std::function<void(SettingsDialog&)> change, int button)
        : edit(std::move(change)), answer(button)
    {
    }

protected:
    // A non-OK answer returns as is, with the edit left unchecked. For OK, the click is replayed
    // so the dialog validates, and a non-empty refusal() turns the result into wxID_CANCEL.
    int OnInvoked(SettingsDialog* dialog) const override
    {
        edit(*dialog);
        if (answer != wxID_OK)
            return answer;
        clickOk(*dialog);
        return dialog->refusal().empty() ? wxID_OK : wxID_CANCEL;
    }

private:
    std::function<void(SettingsDialog&)> edit;
    int answer;
};

class SettingsDialogTest : public MonitorWindowTest
{
protected:
    // Collects the tab labels of each notebook among the dialog's direct children, in page order;
    // a notebook nested deeper is not seen.
    std::vector<std::string> pageNames(SettingsDialog& dialog)
    {
        std::vector<std::string> names;
        for (wxWindow* child : dialog.GetChildren())
            if (auto* book = dynamic_cast<wxNotebook*>(child))
                for (size_t page = 0; page < book->GetPageCount(); ++page)
                    names.push_back(book->GetPageText(page).ToStdString());
        return names;
    }
};

TEST_F(SettingsDialogTest, TheSecretIsMaskedUntilShownAndTheControlsHoldTheValues)
{
    // The first flag after the size adds the agent's pages; withoutAgent below clears it and gets
    // only the Monitor page.
    SettingsDialog dialog(frame, wxDefaultPosition, wxSize(500, 500), true, true, someValues());
    EXPECT_EQ(dialog.GetTitle(), "Quarn Build Accelerator Settings");
    // GTK shows the pages' mnemonics ("&Agent") as underlines.
    EXPECT_EQ(pageNames(dialog), (std::vector<std::string>{"Agent", "Scheduler", "Monitor"}));
    EXPECT_TRUE(dialog.isSecretMasked());
    EXPECT_TRUE(dialog.getClusterSecretControl()->HasFlag(wxTE_PASSWORD));
    EXPECT_EQ(dialog.getClusterSecretControl()->GetValue(), "s3cret");
    dialog.Show();
    saveScreenshot("settings-dialog");

    // ChangeValue sets the text without a change event, so showSecret itself must carry the typed
    // text across while it toggles the password style.
    dialog.getClusterSecretControl()->ChangeValue("typed");
    dialog.showSecret(true);
    EXPECT_FALSE(dialog.getClusterSecretControl()->HasFlag(wxTE_PASSWORD));
    EXPECT_EQ(dialog.getClusterSecretControl()->GetValue(), "typed");
    saveScreenshot("settings-dialog-secret-shown");
    dialog.showSecret(false);
    EXPECT_TRUE(dialog.getClusterSecretControl()->HasFlag(wxTE_PASSWORD));

    const SettingsValues values = dialog.getSettings();
    EXPECT_EQ(values.common.schedulerAddress, "sched-host");
    EXPECT_EQ(values.common.schedulerPort, 5600);
    EXPECT_EQ(values.common.clusterSecretKey, "typed");
    EXPECT_EQ(values.common.cache.maxDiskSpaceMb, 700);
    EXPECT_EQ(values.agent.numberOfBuildSlots, 3);
    // Only the secret changed, from "s3cret" to "typed", so the common part counts as changed and
    // the agent part does not.
    EXPECT_TRUE(dialog.commonSettingsChanged());
    EXPECT_FALSE(dialog.agentSettingsChanged());

    // The build slots go up to twice the processors, the ports to 65535.
    const int processors = static_cast<int>(Quarn::Platform::getUsableProcessors());
    // With 8 usable processors, for example, the maximum is 16, and setting 21 reads back as 16.
    EXPECT_EQ(dialog.getBuildSlotsControl()->GetMax(), 2 * processors);
    dialog.getBuildSlotsControl()->SetValue(2 * processors + 5);
    EXPECT_EQ(dialog.getSettings().agent.numberOfBuildSlots, 2 * processors);
    // At least one build slot: the agent refuses to start with none.
    EXPECT_EQ(dialog.getBuildSlotsControl()->GetMin(), 1);
    // 0 is below the minimum of 1, so the control holds 1 and getSettings reports 1.
    dialog.getBuildSlotsControl()->SetValue(0);
    EXPECT_EQ(dialog.getSettings().agent.numberOfBuildSlots, 1);
    EXPECT_EQ(dialog.getSchedulerPortControl()->GetMax(), 65535);
    EXPECT_EQ(dialog.getMaxDiskSpaceControl()->GetMax(), 9999999);

    // A hand-edited file with 0 slots shows 1, which OK then writes.
    SettingsValues noSlots = someValues();
    noSlots.agent.numberOfBuildSlots = 0;
    SettingsDialog fromZero(frame, wxDefaultPosition, wxSize(500, 500), true, false, noSlots);
    // The 0 from the file shows as 1, and that differs from the given value, so the agent part
    // counts as changed.
    EXPECT_EQ(fromZero.getSettings().agent.numberOfBuildSlots, 1);
    EXPECT_TRUE(fromZero.agentSettingsChanged());

    SettingsDialog withoutAgent(frame, wxDefaultPosition, wxSize(500, 500), false, false, someValues());
    EXPECT_EQ(pageNames(withoutAgent), (std::vector<std::string>{"Monitor"}));
    EXPECT_EQ(withoutAgent.getBuildSlotsControl(), nullptr);
    EXPECT_EQ(withoutAgent.getSettings().agent.bindPort, 5700) << "the given agent values stay as they were";
}

TEST_F(SettingsDialogTest, AnEmptyAddressOrSecretKeepsTheDialogOpenWithAMessage)
{
    SettingsDialog dialog(frame, wxDefaultPosition, wxSize(500, 500), true, false, someValues());
    dialog.Show();
    std::vector<std::pair<std::string, std::string>> boxes;

    dialog.getSchedulerAddressControl()->ChangeValue("");
    // wxTEST_DIALOG expects a message box during the click; AnswerMessageBox answers it OK and
    // records its message and caption in boxes.
    wxTEST_DIALOG(clickOk(dialog), AnswerMessageBox(wxID_OK, boxes));
    // The address is filled again before the secret is emptied, so each click meets exactly one
    // empty field and one message.
    dialog.getSchedulerAddressControl()->ChangeValue("sched-host");
    dialog.getClusterSecretControl()->ChangeValue("");
    wxTEST_DIALOG(clickOk(dialog), AnswerMessageBox(wxID_OK, boxes));
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].first, "The Scheduler IP Address must not be empty.");
    EXPECT_EQ(boxes[1].first, "The Cluster Secret Key must not be empty.");
    EXPECT_TRUE(dialog.IsShown()) << "refused: the dialog stays open";

    dialog.getClusterSecretControl()->ChangeValue("new secret");
    // Both fields are filled now, so no message box is expected and the click closes the dialog.
    clickOk(dialog);
    EXPECT_FALSE(dialog.IsShown()) << "accepted";
}

TEST_F(SettingsDialogTest, ANewSchedulerAddressReconnectsTheRunningMonitor)
{
    // A second scheduler reporting 20 slots, so the status bar shows which scheduler the monitor
    // follows.
    ScriptedScheduler other;
    Utils::Build::SchedulerInfo info;
    info.setOnline(true);
    info.setNumSlotsInCluster(20);
    other.setClusterInfo(info);
    other.setAgentsList(Utils::AgentMap(), info);
    // Points the monitor at the fixture's scheduler on localhost with the default key; the key is
    // later checked to survive the save unchanged.
    const std::string common = std::string("<cluster_secret_key>") + Utils::DEFAULT_CLUSTER_SECRET_KEY +
                               "</cluster_secret_key><scheduler><ip_address>127.0.0.1</ip_address><ip_port>" +
                               std::to_string(scheduler.port()) + "</ip_port></scheduler>";
    writeConfig("quarn-common.xml", common);
    app().loadConfiguration();
    connect();
    const std::string commonPath = configDirectory + "quarn-common.xml";
    // Snapshot of the file, used to prove that Cancel and an unchanged OK write nothing.
    const std::string before = TestSupport::TempTree::read(commonPath);

    // Cancelled, or OK without a change: nothing written, no message, still connected.
    wxTEST_DIALOG(app().showSettings(), EditSettings([&](SettingsDialog& d)
                                                     { d.getSchedulerPortControl()->SetValue(other.port()); },
                                                     wxID_CANCEL));
    wxTEST_DIALOG(app().showSettings(), EditSettings([](SettingsDialog&) {}, wxID_OK));
    EXPECT_EQ(TestSupport::TempTree::read(commonPath), before);
    // 12 slots come from the fixture's scheduler, so the monitor is still on the first one.
    EXPECT_EQ(status(1), "12 slots");
    EXPECT_EQ(scheduler.subscribers(), 1u);

    std::vector<std::pair<std::string, std::string>> boxes;
    // The port change with OK is expected to bring up exactly one message box, whose caption is
    // checked below.
    wxTEST_DIALOG(app().showSettings(),
                  EditSettings([&](SettingsDialog& d)
                               { d.getSchedulerPortControl()->SetValue(other.port()); },
                               wxID_OK),
                  AnswerMessageBox(wxID_OK, boxes));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].second, "Quarn Settings changed");
    EXPECT_EQ(app().getSchedulerPort(), other.port());
    // pumpUntil runs the event loop until the reconnect shows the new scheduler's 20 slots.
    EXPECT_TRUE(pumpUntil([&] { return status(0) == "Connected" && status(1) == "20 slots"; }));
    EXPECT_TRUE(other.waitFor([&] { return other.subscribers() == 1; }));
    EXPECT_TRUE(scheduler.waitFor([&] { return scheduler.subscribers() == 0; }))
        << "the old scheduler is left";
    // Reads the saved file back: the new port was written and the key kept.
    Poco::AutoPtr<Poco::Util::XMLConfiguration> saved = new Poco::Util::XMLConfiguration(commonPath);
    EXPECT_EQ(saved->getUInt("scheduler.ip_port"), other.port());
    EXPECT_EQ(saved->getString("cluster_secret_key"), Utils::DEFAULT_CLUSTER_SECRET_KEY);
    saveScreenshot("settings-reconnected");
}
} // namespace
} // namespace Quarn::Monitor
