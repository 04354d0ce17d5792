"""The stand-in upload service on a free loopback port, and a job's settings
against it, for the scripts that run many jobs (job_faults.py,
mutate_machines.py)."""
import os
import re
import signal
import subprocess
import sys
import time


class Service:
    """Started at once; `start` again after a stop, with a fresh log."""

    def __init__(self, programs, store, log_path, key, name, env=None, args=()):
        self.programs, self.store, self.log_path, self.name = programs, store, log_path, name
        self.args = list(args)
        self.env = dict(os.environ, KELO_REPORT_KEY=key, **(env or {}))
        self.start()

    def start(self):
        self.log = open(self.log_path, "w+")
        self.proc = subprocess.Popen([os.path.join(self.programs, "kelo-upload-service"), "--listen", "127.0.0.1:0",
                                      "--store", self.store] + self.args, stdin=subprocess.DEVNULL, stdout=self.log,
                                     stderr=self.log, env=self.env)
        for _ in range(1200):
            self.log.seek(0)
            m = re.search(r"listening, results at http://127\.0\.0\.1:(\d+)/", self.log.read())
            if m:
                self.port = int(m.group(1))
                return
            if self.proc.poll() is not None:
                break
            time.sleep(0.05)
        sys.exit("%s: the upload service did not start; see %s" % (self.name, self.log_path))

    def stop(self, sig=signal.SIGTERM, grace=None):
        """Sends `sig` and waits; after `grace` seconds (when given) kills it."""
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
        try:
            self.proc.wait(grace)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def lock_folders():
    # Where the layer may keep this account's lock pages (platform/win32/lock_folder.h).
    folders = ["/dev/shm/kelo-%d" % os.geteuid()]
    if os.geteuid() == 0:
        folders.append("/run/kelo")
    elif os.environ.get("XDG_RUNTIME_DIR", "").startswith("/"):
        folders.append(os.path.join(os.environ["XDG_RUNTIME_DIR"], "kelo"))
    return folders


def job_env(machine, port, key, drop=(), **more):
    """The reporter's settings for a job on `machine` that uploads to `port`:
    no setting of the caller's and no display; `drop` names more variables to
    leave out, `more` adds some."""
    env = {k: v for k, v in os.environ.items()
           if not k.startswith("KELO_") and k not in ("DISPLAY", "WAYLAND_DISPLAY") + tuple(drop)}
    env.update(KELO_MACHINE=machine, KELO_UPLOAD_HOST="127.0.0.1", KELO_UPLOAD_PORT=str(port), KELO_REPORT_KEY=key,
               KELO_RESULTS_HOST="results.invalid", **more)
    return env
