#pragma once

// The modal settings dialog: the common settings (scheduler endpoint, cluster
// secret), the cache settings, and a notebook with the agent's page (when the
// agent is installed here), the scheduler's and the monitor's. The secret is
// masked unless the user asks to see it. OK is refused, with a message, while
// the scheduler address or the secret is empty.

#include "monitor/SettingsValues.h"

#include <wx/checkbox.h>
#include <wx/dialog.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/textctrl.h>

#include <string>

namespace Quarn::Monitor
{
class SettingsDialog : public wxDialog
{
public:
    SettingsDialog(wxWindow* parent, const wxPoint& position, const wxSize& size, bool withAgentPage,
                   bool withSchedulerPage, const SettingsValues& values);

    // The values of the controls.
    SettingsValues getSettings();
    bool commonSettingsChanged();
    bool agentSettingsChanged();
    bool monitorSettingsChanged() { return false; }
    bool schedulerSettingsChanged() { return false; }

    // Why OK cannot be accepted now; empty when it can.
    std::string refusal();
    // Shows or masks the cluster secret.
    void showSecret(bool shown);

    wxTextCtrl* getSchedulerAddressControl() { return schedulerAddress; }
    wxSpinCtrl* getSchedulerPortControl() { return schedulerPort; }
    // The secret's control now shown (masked or plain).
    wxTextCtrl* getClusterSecretControl() { return secretShown ? clusterSecretPlain : clusterSecret; }
    bool isSecretMasked() const { return !secretShown; }
    wxCheckBox* getCacheEnabledControl() { return cacheEnabled; }
    wxSpinCtrl* getMaxDiskSpaceControl() { return maxDiskSpace; }
    wxTextCtrl* getAgentAddressControl() { return agentAddress; }
    wxSpinCtrl* getAgentPortControl() { return agentPort; }
    wxSpinCtrl* getBuildSlotsControl() { return buildSlots; }
    bool hasAgentPage() const { return agentPage; }
    bool hasSchedulerPage() const { return schedulerPage; }

private:
    wxSizer* createCommonSettings();
    wxSizer* createCacheSettings();
    wxWindow* createAgentPage(wxWindow* book);
    wxWindow* createTextPage(wxWindow* book, const char* text);
    wxSizer* createButtons();
    wxFlexGridSizer* createGrid();
    void addRow(wxWindow* parent, wxFlexGridSizer* grid, const char* label, wxWindow* control,
                const char* toolTip);
    void addRow(wxWindow* parent, wxFlexGridSizer* grid, const char* label, wxSizer* controls,
                const char* toolTip);
    void addEmptyRow(wxFlexGridSizer* grid);
    void onOk(wxCommandEvent& event);

    SettingsValues given;
    SettingsValues edited;
    bool agentPage;
    bool schedulerPage;
    int border = 7;
    wxTextCtrl* schedulerAddress = nullptr;
    wxSpinCtrl* schedulerPort = nullptr;
    wxTextCtrl* clusterSecret = nullptr;
    wxTextCtrl* clusterSecretPlain = nullptr;
    wxCheckBox* showSecretBox = nullptr;
    bool secretShown = false;
    wxCheckBox* cacheEnabled = nullptr;
    wxSpinCtrl* maxDiskSpace = nullptr;
    wxTextCtrl* agentAddress = nullptr;
    wxSpinCtrl* agentPort = nullptr;
    wxSpinCtrl* buildSlots = nullptr;
};
} // namespace Quarn::Monitor
