#!/usr/bin/env python3
"""Loads every file of the corpus (make_corpus.py) with yolt and with its peers, side by side, and
prints the median table:

  yolt      the whole process of `yolt --no-prelude 'rowcount(load(F))'` minus its start-up (the
            median of `yolt --no-prelude '0'`), on all cores and pinned to one (taskset); its CPU
            time (user + system, start-up left out alike) and peak memory
  polars    nodejs-polars' first read in a fresh process, timed inside it, on all threads and on
            one (POLARS_MAX_THREADS=1)
  duckdb    for JSON lines, DuckDB's read_ndjson, on all threads and on one (DUCKDB_THREADS=1)

The rounds are interleaved (every runner once per round), so that a change in the machine's load
falls on all alike. The peers need ../shared/peers/setup.sh (nodejs-polars and @duckdb/node-api in
/tmp/yolt-peers-node); without node or those packages they are left out.

With --before, a second yolt build runs in the same rounds, and the table sets its figures
beside the first one's ("before → after").

usage: compare_load.py --yolt build/yolt [--before OLD_YOLT] [--corpus /tmp/yolt-corpus] [--reps 5]
                       [--only a.csv,b.tsv] [--no-peers] [--json FILE]
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PEERS_JS = os.path.join(HERE, "..", "peers", "first_load_peers.js")
NODE_MODULES = os.environ.get("PEERS_NODE_DIR", "/tmp/yolt-peers-node") + "/node_modules"


def run_measured(command, env=None):
    """Wall seconds, CPU seconds (user + system) and peak RSS (MB) of one child process."""
    start = time.perf_counter()
    child = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.perf_counter() - start
    out = child.stdout.read().decode()
    err = child.stderr.read().decode()
    child.stdout.close()
    child.stderr.close()
    if os.waitstatus_to_exitcode(status) != 0:
        raise RuntimeError(f"{' '.join(command)} failed: {err.strip() or out.strip()}")
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024, out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--yolt", required=True)
    parser.add_argument("--before", default="")
    parser.add_argument("--corpus", default="/tmp/yolt-corpus")
    parser.add_argument("--reps", type=int, default=5)
    parser.add_argument("--only", default="")
    parser.add_argument("--no-peers", action="store_true")
    parser.add_argument("--json", default="")
    args = parser.parse_args()
    builds = {"yolt": os.path.abspath(args.yolt)}
    if args.before:
        builds["before"] = os.path.abspath(args.before)
    last_core = str(max(os.sched_getaffinity(0)))
    files = sorted(f for f in os.listdir(args.corpus) if f.endswith((".csv", ".tsv", ".jsonl")))
    if args.only:
        wanted = set(args.only.split(","))
        files = [f for f in files if f in wanted]
    peers = not args.no_peers and shutil.which("node") and os.path.isdir(NODE_MODULES)
    node_env = dict(os.environ, NODE_PATH=NODE_MODULES)

    def yolt_runner(build, one_core, expression):
        command = [builds[build], "--no-prelude", expression]
        return (["taskset", "-c", last_core] + command) if one_core else command

    def peer_runner(peer, one_thread, path):
        env = dict(node_env)
        if one_thread:
            env["POLARS_MAX_THREADS" if peer == "polars" else "DUCKDB_THREADS"] = "1"
        return ["node", PEERS_JS, peer, path], env

    results = {}
    for name in files:
        path = os.path.join(args.corpus, name)
        quoted = '"' + path.replace("\\", "\\\\").replace('"', '\\"').replace("$", "\\$") + '"'
        def round_runners(order):
            runners = {}
            for one in (False, True):
                tag = "1" if one else "all"
                for build in order:
                    runners[f"{build} start {tag}"] = (yolt_runner(build, one, "0"), None, False)
                    runners[f"{build} {tag}"] = (yolt_runner(build, one, f"rowcount(load({quoted}))"), None, False)
                if peers:
                    for peer in (["polars", "duckdb"] if name.endswith(".jsonl") else ["polars"]):
                        command, env = peer_runner(peer, one, path)
                        runners[f"{peer} {tag}"] = (command, env, True)
            return runners

        # The builds take turns at running first after the peers, whose memory the host has
        # just taken back.
        orders = [list(builds), list(reversed(builds))]
        samples = {key: [] for key in round_runners(orders[0])}
        for rep in range(args.reps):
            for key, (command, env, inside) in round_runners(orders[rep % 2]).items():
                wall, cpu, rss, out = run_measured(command, env)
                samples[key].append({"ms": json.loads(out)["ms"] if inside else wall * 1000, "cpu": cpu * 1000, "rss": rss})
        median = lambda key, field: statistics.median(s[field] for s in samples[key])
        row = {"file": name, "mb": os.path.getsize(path) / 1e6}
        for tag in ("all", "1"):
            for build in builds:
                row[f"{build} {tag}"] = median(f"{build} {tag}", "ms") - median(f"{build} start {tag}", "ms")
                row[f"{build} cpu {tag}"] = median(f"{build} {tag}", "cpu") - median(f"{build} start {tag}", "cpu")
                row[f"{build} rss {tag}"] = max(s["rss"] for s in samples[f"{build} {tag}"])
            for peer in ("polars", "duckdb"):
                if f"{peer} {tag}" in samples:
                    row[f"{peer} {tag}"] = median(f"{peer} {tag}", "ms")
        results[name] = row
        print(f"measured {name}", file=sys.stderr)

    header = ["file", "MB", "yolt all", "polars all", "duckdb all", "yolt 1", "polars 1", "duckdb 1", "CPU all/1", "scaling", "peak MB"]
    print("| " + " | ".join(header) + " |")
    print("|" + "---|" * len(header))
    for name, row in results.items():
        def figures(build):
            ratio = row[f"{build} cpu all"] / row[f"{build} cpu 1"] if row[f"{build} cpu 1"] > 0 else 0
            scaling = row[f"{build} 1"] / row[f"{build} all"] if row[f"{build} all"] > 0 else 0
            return {"all": f"{row[f'{build} all']:.0f}", "1": f"{row[f'{build} 1']:.0f}", "ratio": f"{ratio:.2f}",
                    "scaling": f"{scaling:.1f}×", "peak": f"{row[f'{build} rss all']:.0f}"}
        after = figures("yolt")
        shown = {key: f"{figures('before')[key]} → {value}" for key, value in after.items()} if "before" in builds else after
        cell = lambda key: f"{row[key]:.0f}" if key in row else "–"
        print(f"| {name} | {row['mb']:.0f} | {shown['all']} | {cell('polars all')} | {cell('duckdb all')} | {shown['1']} | "
              f"{cell('polars 1')} | {cell('duckdb 1')} | {shown['ratio']} | {shown['scaling']} | {shown['peak']} |")
    print(f"\nload average: {' '.join(f'{x:.2f}' for x in os.getloadavg())}; {args.reps} rounds; median ms")
    if args.json:
        with open(args.json, "w") as out:
            json.dump(results, out, indent=1)


if __name__ == "__main__":
    main()
