#pragma once

// The values the settings dialog edits: the common settings of every program
// (scheduler endpoint, cluster secret, cache limits) and the local agent's
// listening endpoint and build slots. Plain records, copied freely.

#include <wx/string.h>

namespace Quarn::Monitor
{
struct AgentSettings
{
    wxString bindAddress;
    int bindPort = 0;
    int numberOfBuildSlots = 0;
};

struct CacheSettings
{
    bool enabled = true;
    int maxDiskSpaceMb = 500;
};

struct CommonSettings
{
    wxString schedulerAddress;
    int schedulerPort = 0;
    wxString clusterSecretKey;
    CacheSettings cache;
};

struct SettingsValues
{
    CommonSettings common;
    AgentSettings agent;
};

// True unless every field is equal (texts compared case-sensitively).
bool commonSettingsChanged(const CommonSettings& given, const CommonSettings& edited);
bool agentSettingsChanged(const AgentSettings& given, const AgentSettings& edited);
} // namespace Quarn::Monitor
