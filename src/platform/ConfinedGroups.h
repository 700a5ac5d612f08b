#pragma once

// The process groups of confined children (ProcessConfinement), kept in a
// record file so that none outlives the program that started it. A confined
// child leads a group it cannot leave; the kernel ends the child itself when
// its launcher ends (the parent-death signal), but not what the child started.
// When the launcher is killed, those processes are left running. The next run
// of the program, given the same record, ends them before it starts anything.
//
// The record names each group with the start time of its leader and the
// system's boot: a group is ended only while it is still the one recorded (the
// same boot, its leader still the same process or gone) and only its processes
// that are this account's, confined (no new privileges, a system-call filter)
// and no older than the leader. So a number the system gave again to another
// program's group is never signalled.
//
// The record lies in a folder that other accounts may write: it is reached
// only from that folder's descriptor, written whole through a temporary name
// at every change (mode 0600) and removed when it holds no group. It is
// opened without following a link and without waiting, then looked at: a
// record that is a link, a FIFO or anything but a regular file, another
// account's, or one with more than one link is removed unread. A child that is started before the
// record is kept (or after keeping it failed) is simply not recorded.
// Thread-safe.

#include <string>

namespace Quarn::Platform
{
class ConfinedGroups
{
public:
    // Ends what the groups recorded at the path by an earlier run left, then
    // records there the groups of every confined child started from now on.
    // Returns how many processes were ended; sets `foreignRecord`, when given,
    // to whether something that is no record of this account lay at the path
    // (removed unread).
    static unsigned takeOver(const std::string& recordPath, bool* foreignRecord = nullptr);
    // Records nothing any more (the record stays as it is).
    static void stopRecording();
    // The record's path, or empty.
    static std::string recordPath();

    // A confined child's group (its process id) started or was reaped.
    static void noteStarted(int group);
    static void noteEnded(int group);

    // Ends the processes left from the groups recorded in the file (as
    // takeOver does) without taking the record over; removes the file.
    static unsigned endLeftovers(const std::string& recordPath, bool* foreignRecord = nullptr);
};
} // namespace Quarn::Platform
