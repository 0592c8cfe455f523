"""Writes the scale benchmark's stream: JSON Lines of at least --size bytes,
made of the benchmark graphs (bench/graphs, written as JSON by
bench_graphs_json into BUILD/bench/python/graphs).

Each round writes the events graph's 10,000 events one per line, each with
its key moved on by the round (so that no two lines are the same event),
then the virtual machine's configuration on one line; every tenth round
also the host's configuration (2.5 MB on one line). Rounds go on until the
stream reaches the size. The lines are the codec's own compact text (the
package's kel.json.dumps), so every document is valid as it stands.

    PYTHONPATH=BUILD/python /usr/bin/python3 bench/lines/generate.py \\
        --graphs BUILD/bench/python/graphs --size 2000000000 OUT.jsonl
"""
from __future__ import annotations

import argparse
import os
import re
import sys

import kel

KEY = re.compile(r'"key":(\d+)')


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("out", help="the stream to write")
    parser.add_argument("--graphs", required=True,
                        help="the folder of events.json, vm_config.json, host_config.json")
    parser.add_argument("--size", type=int, default=2_000_000_000,
                        help="the least size of the stream in bytes (default 2 GB)")
    args = parser.parse_args()

    def read(name: str) -> str:
        with open(os.path.join(args.graphs, name), encoding="utf-8") as f:
            return f.read()

    # The events as the codec writes each, split around their own key (the
    # first "key" of the line, which follows "_type").
    events = []
    for event in kel.json.loads(read("events.json")):
        text = kel.json.dumps(event)
        found = KEY.search(text)
        if found is None:
            raise SystemExit(f"an event without a key: {text[:200]}")
        events.append((text[:found.start(1)], int(found.group(1)), text[found.end(1):] + "\n"))
    vm = (kel.json.dumps(kel.json.loads(read("vm_config.json"))) + "\n").encode()
    host = (kel.json.dumps(kel.json.loads(read("host_config.json"))) + "\n").encode()

    written = 0
    rounds = 0
    with open(args.out, "wb", buffering=1 << 20) as out:
        while written < args.size:
            step = rounds * len(events)
            chunk = "".join(f"{head}{key + step}{tail}" for head, key, tail in events).encode()
            out.write(chunk)
            out.write(vm)
            written += len(chunk) + len(vm)
            if rounds % 10 == 9:
                out.write(host)
                written += len(host)
            rounds += 1
    lines = rounds * (len(events) + 1) + rounds // 10
    print(f"{args.out}: {written} bytes, {lines} documents ({rounds} rounds of "
          f"{len(events)} events and a virtual machine's configuration, a host's every tenth)",
          file=sys.stderr)
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
