#!/usr/bin/env python3
"""Runs the tests of a built tree that match a pattern many times at once.

    repeat_tests.py TREE RUNS PATTERN

Every test ctest lists in TREE for the regular expression PATTERN runs RUNS
times, as many runs at once as KELO_JOBS says (the processor count when it
is not set), each under the test's own ctest time limit. A run that fails
or outlives its limit is counted and its output kept in
TREE/repeat-logs/; a run past its limit is a hang. Exits 1 when any run
failed or hung, 2 when nothing matched.
"""
import concurrent.futures
import json
import os
import re
import subprocess
import sys
import time


def listed_tests(tree, pattern):
    shown = subprocess.run(["ctest", "--show-only=json-v1", "-R", pattern], cwd=tree, check=True,
                           capture_output=True, text=True, timeout=120)
    tests = []
    for test in json.loads(shown.stdout).get("tests", []):
        properties = {p["name"]: p["value"] for p in test.get("properties", [])}
        if properties.get("DISABLED") or "command" not in test:
            continue
        tests.append({
            "name": test["name"],
            "command": test["command"],
            "cwd": properties.get("WORKING_DIRECTORY", tree),
            "timeout": float(properties.get("TIMEOUT", 1500)),
        })
    return tests


def run_once(test, logs, index):
    """One run: 'pass', 'fail' or 'hang', and its seconds."""
    start = time.monotonic()
    with subprocess.Popen(test["command"], cwd=test["cwd"], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, start_new_session=True) as child:
        try:
            out, _ = child.communicate(timeout=test["timeout"])
            outcome = "pass" if child.returncode == 0 else "fail"
        except subprocess.TimeoutExpired:
            os.killpg(child.pid, 9)
            out, _ = child.communicate(timeout=60)
            outcome = "hang"
    seconds = time.monotonic() - start
    if outcome != "pass":
        safe = re.sub(r"[^A-Za-z0-9_.-]", "_", test["name"])[:150]
        with open(os.path.join(logs, "%s.%d.%s.log" % (safe, index, outcome)), "wb") as log:
            log.write(out or b"")
    return outcome, seconds


def main():
    if len(sys.argv) != 4 or not sys.argv[2].isdigit() or int(sys.argv[2]) < 1:
        print("usage: repeat_tests.py TREE RUNS PATTERN", file=sys.stderr)
        return 2
    tree, runs, pattern = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    tests = listed_tests(tree, pattern)
    if not tests:
        print("repeat: no test of %s matches %s" % (tree, pattern), file=sys.stderr)
        return 2
    logs = os.path.join(tree, "repeat-logs")
    os.makedirs(logs, exist_ok=True)
    jobs = int(os.environ.get("KELO_JOBS") or os.cpu_count() or 1)
    print("repeat: %d test(s) of %s, %d runs each, %d at once" % (len(tests), tree, runs, jobs), flush=True)
    counts = {t["name"]: {"pass": 0, "fail": 0, "hang": 0, "longest": 0.0} for t in tests}
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        futures = {pool.submit(run_once, t, logs, i): t["name"] for i in range(runs) for t in tests}
        for future in concurrent.futures.as_completed(futures):
            name = futures[future]
            outcome, seconds = future.result()
            counts[name][outcome] += 1
            counts[name]["longest"] = max(counts[name]["longest"], seconds)
    bad = 0
    for name, c in counts.items():
        bad += c["fail"] + c["hang"]
        print("repeat: %s: %d passed, %d failed, %d hung, longest %.1f s" % (name, c["pass"], c["fail"], c["hang"],
                                                                          c["longest"]))
    print("repeat: %s: %d of %d runs failed or hung%s" % (tree, bad, runs * len(tests),
                                                          " (logs in %s)" % logs if bad else ""))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
