#!/usr/bin/env python3
"""The worker of scripts/job-faults.sh: the fault figures of the job."""
import argparse
import glob
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from standin_service import Service, job_env, lock_folders

KEY = "1414213562373095"


def start(programs, machine, port, prefix=()):
    return subprocess.Popen(list(prefix) + [os.path.join(programs, "kelo-reporter")], stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=job_env(machine, port, KEY))


def finish(p, limit=300):
    try:
        out, _ = p.communicate(timeout=limit)
    except subprocess.TimeoutExpired:
        p.kill()
        out, _ = p.communicate()
        return -9, out.decode("utf-8", "replace") + "\n[killed at the limit]"
    return p.returncode, out.decode("utf-8", "replace")


def lines_of(out):
    return [l for l in out.splitlines() if l.startswith("kelo-reporter: ")]


def reports(store):
    out = {}
    for f in glob.glob(os.path.join(store, "*.txt")):
        out[os.path.basename(f)] = open(f, "rb").read()
    return out


def entries(folder):
    """What a folder holds; nothing when a job has removed it."""
    return sorted(os.listdir(folder)) if os.path.isdir(folder) else []


def make_machine(data, root, temp):
    os.makedirs(root)
    with open(os.path.join(root, "machine.json"), "w") as f:
        f.write('{"temp_dir": "%s"}\n' % temp)
    shutil.copyfile(os.path.join(data, "smbios", "dmidecode-rs_abc.dat"), os.path.join(root, "smbios.bin"))
    shutil.copyfile(os.path.join(data, "cpuid", "instlatx64", "GenuineIntel",
                                 "GenuineIntel00306F2_HaswellE2_CPUID.txt"), os.path.join(root, "cpuid.txt"))


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--programs", required=True)
    p.add_argument("--data", required=True)
    p.add_argument("--rounds", type=int, default=50)
    p.add_argument("--seed", type=int, default=1)
    args = p.parse_args()
    args.programs = os.path.abspath(args.programs)
    args.data = os.path.abspath(args.data)
    rnd = random.Random(args.seed)
    work = tempfile.mkdtemp(prefix="kelo-faults-")
    temp = os.path.join(work, "temp")
    machine = os.path.join(work, "machine")
    make_machine(args.data, machine, temp)
    store = os.path.join(work, "store")
    service = Service(args.programs, store, os.path.join(work, "service.log"), KEY, "job-faults")
    failures = []

    def normal():
        before = reports(store)
        status, out = finish(start(args.programs, machine, service.port))
        new = [v for k, v in reports(store).items() if k not in before]
        return status, out, new[0] if len(new) == 1 else None

    try:
        t0 = time.monotonic()
        status, out, first = normal()
        job_s = time.monotonic() - t0
        if status != 0 or first is None:
            sys.exit("job-faults: the normal job failed (%d): %s" % (status, out))
        temp_after = entries(temp)
        print("job-faults: a normal job takes %.2f s" % job_s)

        # Killed at random moments.
        same = shm_left = temp_changed = 0
        for r in range(args.rounds):
            ms = rnd.uniform(0, job_s * 1.25)
            k = start(args.programs, machine, service.port)
            time.sleep(ms)
            k.kill()
            k.communicate()
            status, out, report = normal()
            ok = status == 0 and report == first
            same += ok
            left = [f for d in lock_folders() for f in glob.glob("%s/kelos%dn*" % (d, k.pid))]
            shm_left += bool(left)
            changed = entries(temp) != temp_after
            temp_changed += changed
            if not ok or left or changed:
                failures.append("kill after %.3f s: next job %d, same report %s, shm left %s, temp %s; %s" % (
                    ms, status, report == first, left, entries(temp), " | ".join(lines_of(out))))
        print("job-faults: SIGKILL at random moments of %d jobs: %d next jobs gave the same report, "
              "%d left simulated objects, %d changed the temporary folder" % (args.rounds, same, shm_left,
                                                                              temp_changed))

        # Two at once.
        both = 0
        for r in range(args.rounds):
            before = reports(store)
            a, b = start(args.programs, machine, service.port), start(args.programs, machine, service.port)
            (sa, oa), (sb, ob) = finish(a), finish(b)
            new = [v for k, v in reports(store).items() if k not in before]
            ok = sa == 0 and sb == 0 and len(new) == 2 and all(v == first for v in new)
            both += ok
            if not ok:
                failures.append("two at once: %d %d, %d reports; %s" % (sa, sb, len(new),
                                                                       " | ".join(lines_of(oa) + lines_of(ob))))
        print("job-faults: %d pairs of jobs at once: %d pairs both gave the report" % (args.rounds, both))

        # A full temporary folder, in a private mount name space.
        if os.geteuid() == 0 and shutil.which("unshare"):
            tiny = os.path.join(work, "tiny")
            tiny_machine = os.path.join(work, "tiny-machine")
            make_machine(args.data, tiny_machine, os.path.join(tiny, "temp"))
            os.makedirs(tiny)
            inner = ("mount --make-rprivate / && mount -t tmpfs -o size=64k,mode=0700 kelo-full \"$1\" && "
                     "mkdir -m 0700 \"$1/temp\" && (cat /dev/zero > \"$1/filler\" 2>/dev/null; true) && "
                     "\"$2\"; echo \"full: $?\"; rm -f \"$1/filler\"; \"$2\"; echo \"room: $?\"")
            res = subprocess.run(["unshare", "--mount", "sh", "-c", inner, "sh", tiny,
                                  os.path.join(args.programs, "kelo-reporter")],
                                 stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                 env=job_env(tiny_machine, service.port, KEY), timeout=600)
            out = res.stdout.decode("utf-8", "replace")
            full = re.search(r"full: (\d+)", out)
            room = re.search(r"room: (\d+)", out)
            first_part = out.split("full:")[0]
            print("job-faults: a full temporary folder: status %s, %d line(s): %s; the next job with room: "
                  "status %s" % (full.group(1) if full else "?", len(lines_of(first_part)),
                                 " | ".join(lines_of(first_part)), room.group(1) if room else "?"))
        else:
            print("job-faults: a full temporary folder: not measured (needs root and unshare)")

        # The upload service killed at random moments of a job.
        outcomes = {}
        for r in range(args.rounds):
            s = rnd.uniform(0, job_s * 1.25)
            j = start(args.programs, machine, service.port)
            time.sleep(s)
            service.stop(signal.SIGKILL)
            status, out = finish(j)
            lines = lines_of(out)
            key = "exit 0" if status == 0 else "exit %d, %d line(s)" % (status, len(lines))
            outcomes[key] = outcomes.get(key, 0) + 1
            if status != 0 and (status != 1 or len(lines) != 1):
                failures.append("service killed after %.3f s: %d; %s" % (s, status, out[-2000:]))
            parts = glob.glob(os.path.join(store, "*.part"))
            for f in parts:
                os.unlink(f)
            service.start()
            if status != 0:
                reason = "said: " + re.sub(r"http://\S+", "ADDRESS", lines[0] if lines else "?")
                outcomes[reason] = outcomes.get(reason, 0) + 1
        print("job-faults: the upload service killed at random moments of %d jobs: %s" % (
            args.rounds, "; ".join("%s: %d" % kv for kv in sorted(outcomes.items()))))
    finally:
        service.stop()
    for f in failures:
        print("job-faults: " + f)
    shutil.rmtree(work, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
