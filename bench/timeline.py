#!/usr/bin/env python3
"""The timeline of one build through the hook, from its programs' debug logs.

    bench/timeline.py <hook log> [<agent log>...] [--scheduler <log>] [--step <s>]

The logs are those a bench keeps with QUARN_BENCH_LOGS=<folder> (see
bench/hook-agent-bench.sh and bench/remote-bench.sh): the hook's, then the
agents' (the first is the hook's own agent) and the scheduler's. Times are
seconds since the hook's first line. Prints, for every phase of a job
(pre-processing, report, cache lookup, dispatch, transfer, compile, result,
copy), when the first starts, when the last ends, and the median and total of
its durations; the median waits between the phases of one job; and, per step
of time, how many of each run at once (what the cores do). Run by hand only.
"""

import argparse
import datetime
import os
import re
import statistics
import sys

LINE = re.compile(r"^QUARN : (\d{8} \d\d:\d\d:\d\d\.\d{3}) (\w) \[(\d+)\] (.*)$")
QUOTED = re.compile(r"'([^']*)'")
TOOK = re.compile(r"Took ([0-9.]+) sec")

# (program, text the line starts with, event); an event ending in "+" carries
# its duration ("Took ... secs"), so it also marks a start.
EVENTS = [
    ("hook", "Starting thread in PreProcessingThreadPool for", "pp.task"),
    ("hook", "msbuild cl.exe [pre-processing] building", "pp.start"),
    ("hook", "cl.exe [pre-processing] returned with", "pp.end"),
    ("hook", "Waiting on [compile] Build Job Result for", "hook.wait"),
    ("hook", "Build Job Result [compile] received for", "hook.result"),
    ("hook", "SubmitJob thread finishing for", "hook.done"),
    ("hook", "msbuild cl.exe [compile] building", "hook.compile.start"),
    ("hook", "cl.exe [compile] returned with", "hook.compile.end"),
    ("agent", "Build Job Progress for", "report"),
    ("agent", "Starting Task for", "task"),
    ("agent", "Cache Lookup for", "lookup+"),
    ("agent", "msbuild cl.exe building", "compile.start"),
    ("agent", "cl.exe returned with", "compile.end"),
    ("agent", "Connecting to Remote Agent", "remote.start"),
    ("agent", "Build Job input file", "transfer+"),
    ("agent", "Build Job Result received OK output file", "object+"),
    ("agent", "Build Job to Remote Agent", "remote.end"),
    ("agent", "Sending Build Job Result for", "deliver"),
    ("scheduler", "Scheduling [pre-processing] request of", "sched.pp"),
    ("scheduler", "Scheduling request of", "sched.compile"),
]

# Phases as (name, start event, end event) of one job on one program.
PHASES = [
    ("pre-processing (hook)", "hook", "pp.start", "pp.end"),
    ("report sent -> received", None, ("hook", "pp.end"), ("agent1", "report")),
    ("cache lookup", "agent*", "lookup+.start", "lookup+"),
    ("input transfer", "agent*", "transfer+.start", "transfer+"),
    ("remote build (dispatch to object back)", "agent*", "remote.start", "remote.end"),
    ("compile", "agent*", "compile.start", "compile.end"),
    ("compile (hook alone)", "hook", "hook.compile.start", "hook.compile.end"),
    ("result wait in hook", "hook", "hook.wait", "hook.result"),
    ("result to job end (copy)", "hook", "hook.result", "hook.done"),
]


def stem(text):
    name = os.path.basename(text.replace("\\", "/"))
    for suffix in (".i", ".obj", ".cpp", ".cxx", ".cc", ".c"):
        if name.endswith(suffix):
            name = name[: -len(suffix)]
    return name


def parse(path, program, sources, events, origin):
    with open(path, errors="replace") as lines:
        for line in lines:
            match = LINE.match(line.rstrip("\n"))
            if not match:
                continue
            when = datetime.datetime.strptime(match.group(1), "%Y%m%d %H:%M:%S.%f").timestamp()
            text = match.group(4)
            if origin[0] is None and program == "hook":
                origin[0] = when
            kind = program.rstrip("0123456789")
            for owner, start, event in EVENTS:
                if owner != kind or not text.startswith(start):
                    continue
                names = [stem(q) for q in QUOTED.findall(text)]
                if event == "pp.task":
                    sources.add(names[0])
                job = next((n for n in names if n in sources), None)
                if job is None:
                    break
                took = TOOK.search(text)
                if event.endswith("+"):
                    if not took:
                        break
                    events.setdefault((program, job, event + ".start"), when - float(took.group(1)))
                events.setdefault((program, job, event), when)
                break


def seconds(value):
    return "%7.2f" % value


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("hook")
    parser.add_argument("agents", nargs="*")
    parser.add_argument("--scheduler")
    parser.add_argument("--step", type=float, default=1.0)
    args = parser.parse_args()

    sources, events, origin = set(), {}, [None]
    parse(args.hook, "hook", sources, events, origin)
    for number, path in enumerate(args.agents, 1):
        parse(path, "agent%d" % number, sources, events, origin)
    if args.scheduler:
        parse(args.scheduler, "scheduler", sources, events, origin)
    if origin[0] is None:
        sys.exit("no log line in " + args.hook)
    t0 = origin[0]
    programs = ["hook"] + ["agent%d" % n for n in range(1, len(args.agents) + 1)]

    def intervals(program, start, end):
        found = []
        for job in sorted(sources):
            if (program, job, start) in events and (program, job, end) in events:
                found.append((events[(program, job, start)] - t0, events[(program, job, end)] - t0, job))
        return found

    def cross(start, end):
        found = []
        for job in sorted(sources):
            if (start[0], job, start[1]) in events and (end[0], job, end[1]) in events:
                found.append((events[(start[0], job, start[1])] - t0, events[(end[0], job, end[1])] - t0, job))
        return found

    print("%d sources; times in seconds since the hook's first line" % len(sources))
    print("%-40s %-8s %5s %7s %7s %7s %7s" % ("phase", "program", "jobs", "first", "last", "median", "total"))
    occupancy = {}
    for name, program, start, end in PHASES:
        rows = []
        if program is None:
            rows.append(("agent1", cross(start, end)))
        else:
            for each in programs if program == "agent*" else [program]:
                rows.append((each, intervals(each, start, end)))
        for each, found in rows:
            if not found:
                continue
            durations = [b - a for a, b, _ in found]
            print("%-40s %-8s %5d %s %s %s %s" % (name, each, len(found), seconds(min(a for a, _, _ in found)),
                                                  seconds(max(b for _, b, _ in found)),
                                                  seconds(statistics.median(durations)), seconds(sum(durations))))
            if program is not None:
                occupancy["%s %s" % (each, name.split(" (")[0])] = found
    print()
    print("single events (first, median, last):")
    for program in programs + (["scheduler"] if args.scheduler else []):
        for event in sorted({e for (p, _, e) in events if p == program}):
            times = sorted(events[(p, j, e)] - t0 for (p, j, e) in events if p == program and e == event)
            print("  %-8s %-22s %4d %s %s %s" % (program, event, len(times), seconds(times[0]),
                                               seconds(statistics.median(times)), seconds(times[-1])))
    waits = [
        ("pre-processing end -> report at agent", ("hook", "pp.end"), ("agent1", "report")),
        ("report at agent -> task started", ("agent1", "report"), ("agent1", "task")),
        ("report at agent -> lookup start", ("agent1", "report"), ("agent1", "lookup+.start")),
        ("report at agent -> remote dispatch", ("agent1", "report"), ("agent1", "remote.start")),
        ("report at agent -> local compile start", ("agent1", "report"), ("agent1", "compile.start")),
        ("agent's result sent -> hook has it", ("agent1", "deliver"), ("hook", "hook.result")),
        ("lookup end -> result sent", ("agent1", "lookup+"), ("agent1", "deliver")),
        ("compile end -> result sent", ("agent1", "compile.end"), ("agent1", "deliver")),
        ("remote end -> result sent", ("agent1", "remote.end"), ("agent1", "deliver")),
    ]
    print()
    print("median waits between the phases of one job:")
    for name, start, end in waits:
        found = cross(start, end)
        if found:
            print("  %-42s %5d jobs %s (max %s)" % (name, len(found), seconds(statistics.median(b - a for a, b, _ in found)),
                                                     seconds(max(b - a for a, b, _ in found))))
    end = max(t for t in (v - t0 for v in events.values()))
    print()
    print("running at once, per %.1f s (what the cores do):" % args.step)
    columns = sorted(occupancy)
    print("  time " + " ".join("%6s" % str(i + 1) for i in range(len(columns))))
    for i, column in enumerate(columns):
        print("    %d = %s" % (i + 1, column))
    t = 0.0
    while t <= end:
        counts = []
        for column in columns:
            busy = sum(min(b, t + args.step) - max(a, t) for a, b, _ in occupancy[column] if b > t and a < t + args.step)
            counts.append("%6.1f" % (busy / args.step))
        print("  %4.0f " % t + " ".join(counts))
        t += args.step


if __name__ == "__main__":
    main()
