#!/usr/bin/env python3
"""How a cold build speeds up with 1, 2, 4 and 8 building machines behind one
initiating machine, from measured figures, and where the initiating machine
becomes the limit.

    bench/scale-model.py --sources 200 --compile 2.1 --preprocess 0.6 \\
        --input-mb 3.4 --object-mb 0.4 --link-mbit 1000 [--overhead 0.02] \\
        [--cores 4] [--initiator-cores 4] [--machines 1,2,4,8]
    bench/scale-model.py --hook-log <alone hook log> --input-mb 3.4 ...

The figures, per source (seconds of one core):
  --compile     the compile of its pre-processed input (the hook's "Totals :
                compile time" of a build through one agent, divided by the
                sources; --hook-log reads it from such a log);
  --preprocess  its pre-processing, which always runs on the initiating machine
                ("pre-proc time" of the same line);
  --overhead    what a hand-over costs the initiating machine's cores besides
                (hashing, sending, receiving the object), default 0.02;
  --input-mb, --object-mb  the pre-processed input and the object, in
                megabytes, and --link-mbit the initiating machine's link: every
                source compiled elsewhere crosses it both ways.

The model: the initiating machine (--initiator-cores) pre-processes every
source and compiles a share of them; each building machine (--cores) compiles
its share. With n building machines, r the share of the sources sent away, the build
takes the largest of
  building:   N r c / (n k), the building machines' compiles;
  initiator:  N (p + r o + (1 - r) c) / k0, the initiating machine's
              pre-processings, hand-overs and own compiles;
  link:       N r (input + object) / link rate.
r balances the first two, r = (p + c) / (c - o + c k0 / (n k)), at most 1;
it is 0 where sending the input takes longer than compiling it at home (the
scheduler keeps the job home). The speed-up is the time of the initiating
machine alone, N (p + c) / k0, over that. Once r reaches 1 the initiating
machine compiles nothing and its own work, N (p + o) / k0, is the limit: from
n = c k0 / (k (p + o)) on, more machines add nothing, and the speed-up stays
below (p + c) / (p + o).
"""

import argparse
import re
import sys


def figures_from_hook_log(path):
    """(sources, compile seconds, pre-processing seconds) per source from a hook log."""
    compiles = compile_time = preprocess_time = None
    with open(path, errors="replace") as log:
        for line in log:
            found = re.search(r"Totals : compiles (\d+)", line)
            if found:
                compiles = int(found.group(1))
            found = re.search(r"Totals : compile time ([0-9.]+) secs, pre-proc time ([0-9.]+) secs", line)
            if found:
                compile_time, preprocess_time = float(found.group(1)), float(found.group(2))
    if not compiles or compile_time is None:
        sys.exit(f"no 'Totals' lines in {path}")
    return compiles, compile_time / compiles, preprocess_time / compiles


def model(args, machines):
    n_sources, c, p, o = args.sources, args.compile, args.preprocess, args.overhead
    k0, k = args.initiator_cores, args.cores
    link_bytes_per_second = args.link_mbit * 1e6 / 8
    if link_bytes_per_second > 0:
        transfer_seconds = (args.input_mb + args.object_mb) * 1e6 / link_bytes_per_second
        input_seconds = args.input_mb * 1e6 / link_bytes_per_second
    else:
        transfer_seconds = input_seconds = float("inf")
    alone = n_sources * (p + c) / k0
    # Sending the input costs more than compiling it at home: the scheduler keeps it home.
    if machines == 0 or input_seconds >= c:
        return alone, 1.0, alone, n_sources * p / k0, 0.0, "cores"
    # The share sent away that keeps the initiating machine (pre-processings,
    # hand-overs, its own compiles) as busy as the building machines.
    share = min(1.0, (p + c) / (c - o + c * k0 / (machines * k)))
    building = n_sources * share * c / (machines * k)
    initiator = n_sources * (p + share * o + (1 - share) * c) / k0
    initiator_floor = n_sources * (p + share * o) / k0
    link = n_sources * share * transfer_seconds
    time = max(building, initiator, link)
    if link >= max(building, initiator):
        limit = "link"
    elif share >= 1.0 and initiator_floor >= building:
        limit = "initiating machine"
    else:
        limit = "cores"
    return time, alone / time, building, initiator_floor, link, limit


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--hook-log")
    parser.add_argument("--sources", type=int, default=200)
    parser.add_argument("--compile", type=float)
    parser.add_argument("--preprocess", type=float)
    parser.add_argument("--overhead", type=float, default=0.02)
    parser.add_argument("--input-mb", type=float, required=True)
    parser.add_argument("--object-mb", type=float, default=0.3)
    parser.add_argument("--link-mbit", type=float, default=1000.0)
    parser.add_argument("--cores", type=int, default=4)
    parser.add_argument("--initiator-cores", type=int, default=4)
    parser.add_argument("--machines", default="1,2,4,8")
    args = parser.parse_args()
    if args.hook_log:
        _, compile_seconds, preprocess_seconds = figures_from_hook_log(args.hook_log)
        args.compile = args.compile if args.compile is not None else compile_seconds
        args.preprocess = args.preprocess if args.preprocess is not None else preprocess_seconds
    if args.compile is None or args.preprocess is None:
        parser.error("give --compile and --preprocess, or --hook-log")
    print(f"per source: compile {args.compile:.3f} s, pre-process {args.preprocess:.3f} s, "
          f"hand-over overhead {args.overhead:.3f} s, input {args.input_mb} MB, object {args.object_mb} MB, "
          f"link {args.link_mbit} Mbit/s; {args.sources} sources; "
          f"{args.initiator_cores} initiating cores, {args.cores} per building machine")
    print(f"{'machines':>8} {'time s':>9} {'speed-up':>9} {'building s':>11} {'initiator s':>12} {'link s':>9}  limit")
    first_limit = None
    for machines in [int(value) for value in args.machines.split(",")]:
        time, speedup, work, initiator, link, limit = model(args, machines)
        print(f"{machines:>8} {time:>9.1f} {speedup:>9.2f} {work:>11.1f} {initiator:>12.1f} {link:>9.1f}  {limit}")
        if first_limit is None and limit != "cores":
            first_limit = machines
    # Where the initiating machine has nothing left to compile: its
    # pre-processings and hand-overs, N (p + o) / k0, meet the building
    # machines' compiles, N c / (n k).
    c, p, o, k0, k = args.compile, args.preprocess, args.overhead, args.initiator_cores, args.cores
    if p + o > 0:
        n_star = c * k0 / (k * (p + o))
        print(f"the initiating machine becomes the limit from about {n_star:.1f} building machines "
              f"(speed-up at most {(p + c) / (p + o):.1f} over it alone)")
    if first_limit is not None:
        print(f"first machine count of the table past that point: {first_limit}")


if __name__ == "__main__":
    main()
