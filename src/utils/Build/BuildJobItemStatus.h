#pragma once

// The three states of a build job item, stored and sent as 32-bit signed
// integers.

#include <string>

namespace Quarn::Utils::Build
{
// State of the step's compiler run.
enum BuildStatus : int
{
    Pending = 0,
    Running = 1,
    Failed = 2,
    Cancelling = 3,
    Cancelled = 4,
    Succeeded = 5
};

// Where the step stands in the cluster's scheduling.
enum SchedulingStatus : int
{
    Unscheduled = 0,
    NotifiedSchedulerWaiting = 1,
    ScheduledToLocalAgent = 2,
    ScheduledToRemoteAgent = 3,
    ScheduledFromRemoteAgent = 4
};

// Whether the step's result went back to the client that submitted the job.
enum ClientResponseStatus : int
{
    NotAnswered = 0,
    Delivered = 1,
    NotDelivered = 2
};

// "Pending", "Running", "Failed", "Cancelling", "Cancelled", "Succeded"; "Unknown"
// for any other value.
std::string getBuildStatusText(int status);

// Whether a step may move from one build status to another: some row of the
// table of moves (JobItemState::moves) takes it there; any value to itself.
bool isBuildStatusChangeAllowed(int from, int to);
} // namespace Quarn::Utils::Build
