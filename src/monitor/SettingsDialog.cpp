/*
 * Builds the settings dialog from SettingsValues and reads the edited values back. The constructor
 * lays out two boxed grids and a notebook whose agent and scheduler pages exist only when asked
 * for. getSettings copies the controls into `edited` on each call, and the change checks compare
 * that copy with `given`, the values the dialog opened with. The cluster secret lives in two text
 * controls, masked and plain; one is shown at a time, and secretShown picks the live one. onOk
 * runs refusal before letting the dialog close.
 */
#include "monitor/SettingsDialog.h"

#include "monitor/MonitorTexts.h"
#include "platform/UsableProcessors.h"

#include <wx/button.h>
#include <wx/msgdlg.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

namespace Quarn::Monitor
{
namespace
{
// Upper bound of both port spin controls; the lower bound is 1, so port 0 cannot be entered.
constexpr int kHighestPort = 65535;
// Upper bound of the cache size, in megabytes, with 1 as the lowest value.
constexpr int kHighestDiskSpaceMb = 9999999;
// An agent without a build slot refuses to start.
constexpr int kFewestBuildSlots = 1;

wxSpinCtrl* spinControl(wxWindow* parent, int lowest, int highest, int value)
{
    return new wxSpinCtrl(parent, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxSP_ARROW_KEYS,
                          lowest, highest, value);
}
} // namespace

SettingsDialog::SettingsDialog(wxWindow* parent, const wxPoint& position, const wxSize& size,
                               bool withAgentPage, bool withSchedulerPage, const SettingsValues& values)
    : wxDialog(parent, 0, Texts::SETTINGS_TITLE, position, size, wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      given(values), edited(values), agentPage(withAgentPage), schedulerPage(withSchedulerPage)
{
    auto* top = new wxBoxSizer(wxVERTICAL);
    // The two boxes and the notebook each take proportion 1 and share any extra height; the button
    // row takes none.
    top->Add(createCommonSettings(), 1, wxEXPAND | wxALL, border);
    top->Add(createCacheSettings(), 1, wxEXPAND | wxALL, border);
    auto* book = new wxNotebook(this, wxID_ANY);
    // Pages are added in a fixed order: agent, scheduler, monitor; the monitor page is always
    // there, so the notebook is never empty.
    if (agentPage)
        book->AddPage(createAgentPage(book), Texts::AGENT_PAGE);
    if (schedulerPage)
        book->AddPage(createTextPage(book, Texts::SCHEDULER_PAGE_TEXT), Texts::SCHEDULER_PAGE);
    book->AddPage(createTextPage(book, Texts::MONITOR_PAGE_TEXT), Texts::MONITOR_PAGE);
    top->Add(book, 1, wxEXPAND | wxALL, border);
    top->Add(createButtons(), 0, wxALIGN_RIGHT | wxALL, border);
    // The dialog is fitted to its contents here, so the size passed in matters only until this
    // call.
    SetSizerAndFit(top);
    // Only OK is bound; Cancel keeps wxDialog's default handling.
    Bind(wxEVT_BUTTON, &SettingsDialog::onOk, this, wxID_OK);
}

wxFlexGridSizer* SettingsDialog::createGrid()
{
    // Two columns, label and control; the control column takes all the extra width.
    auto* grid = new wxFlexGridSizer(2, border, border);
    grid->AddGrowableCol(1, 1);
    return grid;
}

void SettingsDialog::addRow(wxWindow* parent, wxFlexGridSizer* grid, const char* label, wxWindow* control,
                            const char* toolTip)
{
    // The tooltip goes on both the control and its label, so hovering over either one shows it.
    control->SetToolTip(toolTip);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(control, 1, wxEXPAND);
    addRow(parent, grid, label, row, toolTip);
}

void SettingsDialog::addRow(wxWindow* parent, wxFlexGridSizer* grid, const char* label, wxSizer* controls,
                            const char* toolTip)
{
    auto* text = new wxStaticText(parent, wxID_ANY, label);
    text->SetToolTip(toolTip);
    grid->Add(text, 0, wxALIGN_CENTER_VERTICAL);
    grid->Add(controls, 1, wxEXPAND);
}

void SettingsDialog::addEmptyRow(wxFlexGridSizer* grid)
{
    // Two spacers fill one whole row of the two-column grid, keeping labels and controls paired.
    grid->AddSpacer(0);
    grid->AddSpacer(0);
}

wxSizer* SettingsDialog::createCommonSettings()
{
    auto* box = new wxStaticBoxSizer(wxVERTICAL, this, Texts::COMMON_SETTINGS_BOX);
    // Controls of a wxStaticBoxSizer are created as children of its static box.
    wxWindow* parent = box->GetStaticBox();
    wxFlexGridSizer* grid = createGrid();
    addEmptyRow(grid);
    schedulerAddress = new wxTextCtrl(parent, wxID_ANY, given.common.schedulerAddress);
    addRow(parent, grid, Texts::SCHEDULER_ADDRESS_LABEL, schedulerAddress, Texts::SCHEDULER_ADDRESS_TIP);
    schedulerPort = spinControl(parent, 1, kHighestPort, given.common.schedulerPort);
    addRow(parent, grid, Texts::SCHEDULER_PORT_LABEL, schedulerPort, Texts::SCHEDULER_PORT_TIP);

    // The secret is masked; "Show" swaps in a plain control holding the same text.
    clusterSecret = new wxTextCtrl(parent, wxID_ANY, given.common.clusterSecretKey, wxDefaultPosition,
                                   wxDefaultSize, wxTE_PASSWORD);
    clusterSecret->SetToolTip(Texts::CLUSTER_SECRET_TIP);
    clusterSecretPlain = new wxTextCtrl(parent, wxID_ANY, given.common.clusterSecretKey);
    clusterSecretPlain->SetToolTip(Texts::CLUSTER_SECRET_TIP);
    // Both controls start with the given secret and the plain one is hidden, matching secretShown
    // being false.
    clusterSecretPlain->Hide();
    showSecretBox = new wxCheckBox(parent, wxID_ANY, Texts::SHOW_SECRET_LABEL);
    showSecretBox->SetToolTip(Texts::SHOW_SECRET_TIP);
    // Toggling the box goes through showSecret, which carries whatever has been typed into the
    // control that becomes visible.
    showSecretBox->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent& event) { showSecret(event.IsChecked()); });
    auto* secretRow = new wxBoxSizer(wxHORIZONTAL);
    secretRow->Add(clusterSecret, 1, wxEXPAND);
    secretRow->Add(clusterSecretPlain, 1, wxEXPAND);
    secretRow->Add(showSecretBox, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, border);
    addRow(parent, grid, Texts::CLUSTER_SECRET_LABEL, secretRow, Texts::CLUSTER_SECRET_TIP);

    // A spacer in the label column places the note under the controls.
    grid->AddSpacer(0);
    grid->Add(new wxStaticText(parent, wxID_ANY, Texts::COMMON_NOTE));
    box->Add(grid, 1, wxEXPAND | wxALL, border);
    return box;
}

wxSizer* SettingsDialog::createCacheSettings()
{
    auto* box = new wxStaticBoxSizer(wxVERTICAL, this, Texts::CACHE_SETTINGS_BOX);
    wxWindow* parent = box->GetStaticBox();
    wxFlexGridSizer* grid = createGrid();
    addEmptyRow(grid);
    cacheEnabled = new wxCheckBox(parent, wxID_ANY, wxEmptyString);
    cacheEnabled->SetValue(given.common.cache.enabled);
    addRow(parent, grid, Texts::CACHE_ENABLED_LABEL, cacheEnabled, Texts::CACHE_ENABLED_TIP);
    maxDiskSpace = spinControl(parent, 1, kHighestDiskSpaceMb, given.common.cache.maxDiskSpaceMb);
    addRow(parent, grid, Texts::CACHE_SIZE_LABEL, maxDiskSpace, Texts::CACHE_SIZE_TIP);
    box->Add(grid, 1, wxEXPAND | wxALL, border);
    return box;
}

wxWindow* SettingsDialog::createAgentPage(wxWindow* book)
{
    auto* page = new wxPanel(book);
    wxFlexGridSizer* grid = createGrid();
    agentAddress = new wxTextCtrl(page, wxID_ANY, given.agent.bindAddress);
    addRow(page, grid, Texts::AGENT_ADDRESS_LABEL, agentAddress, Texts::AGENT_ADDRESS_TIP);
    agentPort = spinControl(page, 1, kHighestPort, given.agent.bindPort);
    addRow(page, grid, Texts::AGENT_PORT_LABEL, agentPort, Texts::AGENT_PORT_TIP);
    // The highest number of build slots is twice the usable processors; with 4 usable processors
    // the highest is 8.
    buildSlots = spinControl(page, kFewestBuildSlots, 2 * static_cast<int>(Platform::getUsableProcessors()),
                             given.agent.numberOfBuildSlots);
    addRow(page, grid, Texts::BUILD_SLOTS_LABEL, buildSlots, Texts::BUILD_SLOTS_TIP);
    grid->AddSpacer(0);
    grid->Add(new wxStaticText(page, wxID_ANY, Texts::AGENT_NOTE));
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(grid, 1, wxEXPAND | wxALL, border);
    page->SetSizer(sizer);
    return page;
}

wxWindow* SettingsDialog::createTextPage(wxWindow* book, const char* text)
{
    auto* page = new wxPanel(book);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(new wxStaticText(page, wxID_ANY, text), 0, wxALL, border);
    page->SetSizer(sizer);
    return page;
}

wxSizer* SettingsDialog::createButtons()
{
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(new wxButton(this, wxID_OK, Texts::OK_BUTTON), 0, wxALIGN_BOTTOM | wxALL, border);
    row->Add(new wxButton(this, wxID_CANCEL, Texts::CANCEL_BUTTON), 0, wxALIGN_BOTTOM | wxALL, border);
    return row;
}

void SettingsDialog::showSecret(bool shown)
{
    // Nothing happens when the requested state is already in place, so repeated calls do not copy
    // the text back and forth.
    if (shown == secretShown)
        return;
    // `from` is read before secretShown changes and `to` after it, so getClusterSecretControl
    // returns first the old control and then the new one.
    wxTextCtrl* from = getClusterSecretControl();
    secretShown = shown;
    wxTextCtrl* to = getClusterSecretControl();
    // ChangeValue sets the text without sending a text-changed event; edits made in the visible
    // control carry over.
    to->ChangeValue(from->GetValue());
    from->Hide();
    to->Show();
    // Keeps the check box in step when showSecret is called other than from the box itself.
    showSecretBox->SetValue(shown);
    // The shown control has changed, so the dialog is laid out again.
    Layout();
}

SettingsValues SettingsDialog::getSettings()
{
    // Only fields that have a control are overwritten; every other field of SettingsValues keeps
    // its value from `given`.
    edited.common.schedulerAddress = schedulerAddress->GetValue();
    edited.common.schedulerPort = schedulerPort->GetValue();
    edited.common.clusterSecretKey = getClusterSecretControl()->GetValue();
    edited.common.cache.enabled = cacheEnabled->GetValue();
    edited.common.cache.maxDiskSpaceMb = maxDiskSpace->GetValue();
    // Without the agent page the agent controls were never created and stay null, so the agent
    // values stay as given.
    if (agentPage)
    {
        edited.agent.bindAddress = agentAddress->GetValue();
        edited.agent.bindPort = agentPort->GetValue();
        edited.agent.numberOfBuildSlots = buildSlots->GetValue();
    }
    return edited;
}

bool SettingsDialog::commonSettingsChanged()
{
    // Each change check rereads every control through getSettings.
    return Monitor::commonSettingsChanged(given.common, getSettings().common);
}

bool SettingsDialog::agentSettingsChanged()
{
    return Monitor::agentSettingsChanged(given.agent, getSettings().agent);
}

std::string SettingsDialog::refusal()
{
    const SettingsValues values = getSettings();
    // The address is checked first, so when both fields are empty the message names the address.
    if (values.common.schedulerAddress.empty())
        return Texts::EMPTY_SCHEDULER_ADDRESS;
    if (values.common.clusterSecretKey.empty())
        return Texts::EMPTY_CLUSTER_SECRET;
    return std::string();
}

// An empty scheduler address or secret would leave every program unable to
// reach the cluster: the dialog stays open and says why.
void SettingsDialog::onOk(wxCommandEvent& event)
{
    // Only the first reason is shown; after fixing it, the user presses OK again to see any next
    // one.
    const std::string reason = refusal();
    if (reason.empty())
    {
        // Skipping passes the event on to wxDialog's own OK handling, which closes the dialog;
        // returning without skipping keeps it open.
        event.Skip();
        return;
    }
    wxMessageBox(reason, Texts::SETTINGS_TITLE, wxOK | wxICON_EXCLAMATION | wxCENTRE, this);
}
} // namespace Quarn::Monitor
