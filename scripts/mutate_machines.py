#!/usr/bin/env python3
"""The worker of scripts/mutate-machines.sh: builds mutated simulated machines
from the public dumps, runs the reporter on each against a stand-in upload
service on loopback, and counts aborts, slow jobs and leftovers."""
import argparse
import concurrent.futures
import glob
import json
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

from standin_service import Service, job_env, lock_folders

KEY = "2718281828459045"
SANITIZER = re.compile(r"ERROR: (Address|Leak|Memory|Thread)Sanitizer|runtime error:|"
                       r"SUMMARY: (Address|Undefined|Leak)|AddressSanitizer:DEADLYSIGNAL")
ABORT_STATUS = 86  # what the sanitizers exit with here, told apart from the reporter's own

# ---------------------------------------------------------------- HID devices, as the tests describe them

ODIN_DESCRIPTOR = "06 00 ff 09 01 a1 01 15 00 26 ff 00 75 08 95 40 09 01 81 02 09 01 91 02 c0"
UPS_DESCRIPTOR = ("05 84 09 04 a1 01 09 24 a1 02 85 01 75 10 95 01 15 00 26 ff 7f 09 30 b1 02 09 36 b1 02"
                  " 75 08 26 ff 00 55 00 09 35 b1 02 05 85 85 02 19 66 29 68 95 03 25 64 b1 02 c0 c0")
ESA_DESCRIPTOR = (
    "06 de ff 09 01 a1 01 85 01"
    " 05 84 09 30 a1 02 05 0a 09 01 75 10 95 01 15 00 26 ff 0f 35 00 46 ff 0f 81 02 c0"
    " 05 84 09 31 a1 02 05 0a 09 01 81 02 c0"
    " 05 84 09 30 a1 02 05 0a 09 02 81 02 c0"
    " 05 84 09 31 a1 02 05 0a 09 02 81 02 c0"
    " 05 84 09 36 a1 02 05 0a 09 01 81 02"
    "  09 02 26 e8 03 46 64 00 81 02 c0"
    " 06 de ff 09 42 75 08 26 ff 00 35 00 45 00 81 02"
    " 05 0c 0a 01 01 75 10 26 ff 7f 81 02"
    " 06 de ff 09 42 75 08 26 ff 00 91 02"
    " 85 02 09 4b 09 4c 09 4d 09 4e 09 4f 75 10 95 05 26 ff 0f b1 02"
    "c0")


def odin_answer(data):
    b = data.split()
    return " ".join(b + ["00"] * (64 - len(b)))


def odin(name):
    return {"name": name, "vendor": "0x1044", "product": "0x4001", "product_string": "ODIN GT 800W",
            "descriptor": ODIN_DESCRIPTOR,
            "interrupt": {"0x01": odin_answer("c2 80 80 ba 80 80 80 80"), "0x12": odin_answer("ff ff ff ff ff ff"),
                          "0x13": odin_answer("ff ff ff ff ff ff"), "0x02": odin_answer("19 19 19 19 19 19"),
                          "0x05": odin_answer("28"), "0x04": odin_answer("1e 00 00 00 23 00 00"),
                          "0x03": odin_answer("0a 00 00 00")}}


def ups(name):
    return {"name": name, "vendor": "0x051D", "product": "0x0002", "product_string": "Back-UPS ES 700",
            "descriptor": UPS_DESCRIPTOR, "feature": {"0x01": "01 50 05 d7 0b 1b", "0x02": "02 5a 10 20"}}


def esa(name):
    return {"name": name, "vendor": "0x0955", "product": 10, "product_string": "ESA PSU", "descriptor": ESA_DESCRIPTOR,
            "feature": {"0x02": "02 84 03 bc 02 08 02 7c 01 04 01"},
            "input": {"0x01": "01 00 08 10 00 00 08 10 00 20 02 f4 01 80 e8 03"}}


# ---------------------------------------------------------------- chips beyond the dumps, as the tests rig them

# Super-I/O chips whose registers come from a public dump: (chip, files of
# the profile, the superio entry). The files are copied into the machine, so
# the file mutations reach them too.
def superio_chips(data):
    hw, sio = os.path.join(data, "hwmon"), os.path.join(data, "superio")
    winbond = lambda chip, rev, dump: (
        {"dump.pb.txt": os.path.join(sio, dump)},
        {"port": "0x2E", "key": "winbond", "globals": {"0x20": chip, "0x21": rev},
         "devices": {"0x0B": {"0x30": 1, "0x60": "0x02", "0x61": "0x90"}},
         "monitors": [{"device": "0x0B", "dump": "dump.pb.txt",
                       "selectors": [{"index": "0x4F", "selector": "0x4E", "mask": "0x80", "set": "0x5C",
                                      "clear": "0xA3"}]}]})
    fintek = lambda chip, port: (
        {"cfg.txt": os.path.join(hw, chip + "-superio.dump"), "hwm.txt": os.path.join(hw, chip + "-hwm.dump")},
        {"port": port, "key": "fintek", "config_grid": "cfg.txt", "monitors": [{"device": "0x04", "grid": "hwm.txt"}]})
    ite = lambda low, dump: (
        {"ite.txt": os.path.join(sio, dump)},
        {"port": "0x2E", "key": "ite", "globals": {"0x20": "0x86", "0x21": low, "0x22": "0x01"},
         "devices": {"0x04": {"0x30": 1, "0x60": "0x02", "0x61": "0x90", "0xF3": "0x0E"}},
         "monitors": [{"device": "0x04", "grid": "ite.txt"}]})
    return [
        winbond("0xD4", "0x2B", "nct6796d.pb.txt"), winbond("0xD8", "0x02", "nct6799d.pb.txt"),
        winbond("0xA5", "0x13", "w83667hg_p5q.pb.txt"), winbond("0xA5", "0x13", "w83667hg_p6t_se.pb.txt"),
        fintek("f71872f", "0x2E"), fintek("f71882fg", "0x4E"), fintek("f8000", "0x2E"),
        ite("0x65", "it8665e_ec_0x295.isadump.txt"),
        ({"rt.txt": os.path.join(hw, "smsc47m1.dump")},
         {"port": "0x2E", "key": "smsc", "globals": {"0x20": "0x59"},
          "devices": {"0x08": {"0x30": 1, "0x60": "0x08", "0x61": "0x00"}},
          "monitors": [{"device": "0x08", "grid": "rt.txt"}]}),
    ]


# Monitor chips on the SMBus: (dump under hwmon/, address, more keys).
SMBUS_SLAVES = [
    ("adm1031.dump", "0x2C", {}), ("adt7461.dump", "0x4C", {}), ("adt7475.dump", "0x2E", {}),
    ("adt7490.dump", "0x2E", {}), ("asc7621a.dump", "0x2E", {}), ("dme1737.dump", "0x2E", {}),
    ("emc6d102.dump", "0x2E", {}), ("emc6w201.dump", "0x2E", {}), ("lm63.dump", "0x4C", {}),
    ("lm87.dump", "0x2E", {}), ("max1617a.dump", "0x4D", {}), ("max6648.dump", "0x4C", {}),
    ("nct7802y.dump", "0x2E", {}), ("sch5027.dump", "0x2E", {}),
    ("nct7904d.dump", "0x2E", {"bank_register": "0xFF", "bank_mask": "0x07", "registers": {"0xFF": "0x01"},
                               "bank_dump": True}),
    ("w83795adg.dump", "0x2F", {"bank_register": "0x00", "bank_mask": "0x03", "bank_dump": True,
                                "selectors": [{"index": "0xFD", "selector": "0x00", "mask": "0x80", "set": "0x5C",
                                               "clear": "0xA3"}]}),
]


def rnd_byte(rnd):
    return "0x%02X" % rnd.randint(0, 255)


def ec_chip(rnd):
    """An ACPI or an eeePC embedded controller with random registers."""
    regs = {"0x%02X" % rnd.randint(0, 255): rnd_byte(rnd) for _ in range(rnd.randint(1, 24))}
    if rnd.random() < 0.7:
        chip = {"kind": "acpi_ec", "registers": regs}
        if rnd.random() < 0.1:
            chip["never_ready"] = True
        return chip
    return {"kind": "eeepc_ec", "registers": {"0x%04X" % rnd.randint(0, 0xFFFF): rnd_byte(rnd) for _ in range(8)}}


def display_libraries(rnd):
    """One of the vendors' libraries with one or two adapters."""
    if rnd.random() < 0.5:
        return {"adl": {"adapters": [
            {"index": i, "location": [3 + i, 0, 0], "name": "AMD Radeon RX 5700 XT", "core": [40, 64, 64],
             "pmlog_support": [1, 2, 3, 8, 9, 21, 23],
             "pmlog": {"1": 1905, "2": 875, "3": 1400, "8": 61, "9": 70, "21": 1150, "23": 180},
             "memory_bytes": 8589934592, "temperature": 61000, "fan": 1400}
            for i in range(rnd.randint(1, 2))]}}
    return {"nvapi": {"gpus": [
        {"name": "GPU %d" % i, "ids": ["0x1E9910DE", "0x12AD10DE", 161, "0x1E07"], "bus": 3 + i,
         "temperature": 55, "tachometer": 1200, "memory_kb": [8388608, 7340032], "utilization": [12, 30, 0]}
        for i in range(rnd.randint(1, 2))]}}


# Numbers of machine.json the facilities read, with where they sit.
NUMBER_KEYS = [
    ("time_scale",), ("driver", "version"),
    ("environment", "major"), ("environment", "minor"), ("environment", "build"), ("environment", "service_pack"),
    ("environment", "product_type"), ("environment", "suite_mask"), ("environment", "edition"),
    ("environment", "memory_mb"), ("environment", "memory_avail_mb"), ("environment", "kernel_minor"),
    ("environment", "kernel_build"),
]
ABSURD = [-1e308, 1e308, -1, -2147483649, 2 ** 64, 2 ** 63, 2 ** 32, 4294967295, 0.5, -0.0, 1e-300, 0,
          "12", "", True, None, [], {}, "x" * 5000]


class Pool:
    """The public dumps a machine is made of."""

    def __init__(self, data):
        self.cpuid = sorted(glob.glob(os.path.join(data, "cpuid", "**", "*.txt"), recursive=True))
        self.smbios = sorted(glob.glob(os.path.join(data, "smbios", "*.dat")))
        self.acpi = sorted(d for d in glob.glob(os.path.join(data, "acpi", "*")) if os.path.isdir(d))
        self.pci = sorted(f for f in glob.glob(os.path.join(data, "pci", "*")) if os.path.isfile(f))
        self.pci_smbus = [f for f in self.pci if has_smbus_controller(f)]
        self.spd = sorted(glob.glob(os.path.join(data, "spd", "*.bin")))
        self.superio = superio_chips(data)
        self.slaves = [(os.path.join(data, "hwmon", f), a, k) for f, a, k in SMBUS_SLAVES]
        self.smc = sorted(glob.glob(os.path.join(data, "smc", "*,*.txt")))
        self.skblob = sorted(glob.glob(os.path.join(data, "drives", "*.skblob")))
        self.edid = sorted(glob.glob(os.path.join(data, "edid", "*.bin")))
        missing = [f for files, _ in self.superio for f in files.values() if not os.path.isfile(f)]
        missing += [f for f, _, _ in self.slaves if not os.path.isfile(f)]
        if missing:
            sys.exit("mutate-machines: missing dumps: " + " ".join(missing))
        self.any = sorted(f for f in glob.glob(os.path.join(data, "**", "*"), recursive=True)
                          if os.path.isfile(f) and os.path.getsize(f) < 1 << 20)
        for what in ("cpuid", "smbios", "acpi", "pci", "spd", "smc", "skblob", "edid"):
            if not getattr(self, what):
                sys.exit("mutate-machines: no %s dumps under %s" % (what, data))


def set_path(obj, path, value):
    for k in path[:-1]:
        if not isinstance(obj.get(k), dict):
            obj[k] = {}
        obj = obj[k]
    obj[path[-1]] = value


def walk(obj, where=""):
    """Every (container, key, path) of a JSON value's leaves."""
    items = obj.items() if isinstance(obj, dict) else enumerate(obj) if isinstance(obj, list) else []
    for k, v in items:
        path = "%s.%s" % (where, k) if where else str(k)
        if isinstance(v, (dict, list)):
            yield from walk(v, path)
        else:
            yield obj, k, path


BYTE = re.compile(r"^0x[0-9A-Fa-f]{1,2}$")


def register_leaves(profile):
    """Leaves that hold a byte (register values, ports' low bytes, ids), but
    for the slave addresses that make a bus."""
    return [(o, k, w) for o, k, w in walk(profile)
            if k != "address" and ((isinstance(o[k], str) and BYTE.match(o[k])) or
                                   (type(o[k]) is int and 0 <= o[k] <= 255 and not w.startswith("hid")))]


def number_leaves(profile):
    """Numbers anywhere in the chips, drives and monitors."""
    return [(o, k, w) for o, k, w in walk(profile)
            if w.split(".")[0] in ("superio", "chips", "smbus", "display_libraries", "drives", "monitors",
                                   "apple_smc") and (type(o[k]) in (int, float) or
                                                     (isinstance(o[k], str) and o[k].startswith("0x")))]


def is_text(path):
    return path.endswith((".txt", ".dump")) or os.path.basename(path) == "cpuid.txt"


def header_size(path):
    """Bytes at a binary dump's start whose change the loader refuses (a
    length, an entry point): a body flip leaves them."""
    name = os.path.basename(path)
    if name == "smbios.bin":
        return 0x20
    if name.endswith(".dat"):
        return 36  # the ACPI table header, its length at 4
    if name.endswith(".skblob"):
        return 16
    return 0


def has_smbus_controller(path):
    """A function of class 0x0C05 (SMBus) in an lspci -x text."""
    text = open(path, errors="replace").read()
    return re.search(r"^00: (?:[0-9a-f]{2} ){10}05 0c", text, re.M) is not None


def make_machine(pool, rnd, root):
    """One machine: the dumps, then one to four mutations. Returns what was done."""
    os.makedirs(root)
    done = []
    shutil.copyfile(rnd.choice(pool.cpuid), os.path.join(root, "cpuid.txt"))
    if rnd.random() < 0.8:
        shutil.copyfile(rnd.choice(pool.smbios), os.path.join(root, "smbios.bin"))
    if rnd.random() < 0.6:
        acpi = os.path.join(root, "acpi")
        os.makedirs(acpi)
        tables = sorted(glob.glob(os.path.join(rnd.choice(pool.acpi), "*.dat")))
        for t in rnd.sample(tables, rnd.randint(1, len(tables))):
            shutil.copyfile(t, os.path.join(acpi, os.path.basename(t)))
    has_pci = rnd.random() < 0.6
    # Modules and monitor chips on the SMBus need its controller: mostly a
    # tree that has one.
    on_smbus = rnd.random() < 0.75
    controller = not has_pci
    if has_pci:
        trees = pool.pci_smbus if on_smbus and pool.pci_smbus and rnd.random() < 0.85 else pool.pci
        tree = rnd.choice(trees)
        controller = tree in pool.pci_smbus
        shutil.copyfile(tree, os.path.join(root, "lspci.txt"))
    profile = {}
    if on_smbus and not has_pci:
        profile["smbus"] = {"controller": "8086:a2a3"}
    if on_smbus and rnd.random() < 0.8:
        spd = os.path.join(root, "spd")
        os.makedirs(spd)
        for i in range(rnd.randint(1, 4)):
            shutil.copyfile(rnd.choice(pool.spd), os.path.join(spd, "%02x.bin" % (0x50 + i)))
    if on_smbus and controller and rnd.random() < 0.4:
        slaves = []
        for n, (dump, address, keys) in enumerate(rnd.sample(pool.slaves, rnd.randint(1, 2))):
            name = "slave%d.dump" % n
            shutil.copyfile(dump, os.path.join(root, name))
            slave = dict(keys, address=address)
            if slave.pop("bank_dump", False):
                slave["bank_dump"] = name
            else:
                slave["grid"] = name
            slaves.append(slave)
        if len({x["address"] for x in slaves}) == len(slaves):
            profile.setdefault("smbus", {})["slaves"] = slaves
    hid = []
    if rnd.random() < 0.5:
        for _ in range(rnd.choice([1, 2, 2])):
            hid.append(odin("hidraw%d" % len(hid)))
    if rnd.random() < 0.3:
        hid.append(ups("hidraw%d" % len(hid)))
    if rnd.random() < 0.3:
        hid.append(esa("hidraw%d" % len(hid)))
    if hid:
        profile["hid"] = hid
    # The chips, drives and monitors beyond the dumps.
    if rnd.random() < 0.35:
        files, chip = rnd.choice(pool.superio)
        for name, dump in files.items():
            shutil.copyfile(dump, os.path.join(root, name))
        profile["superio"] = [json.loads(json.dumps(chip))]
    if rnd.random() < 0.3:
        profile["chips"] = [ec_chip(rnd)]
    if rnd.random() < 0.15:
        shutil.copyfile(rnd.choice(pool.smc), os.path.join(root, "smc.txt"))
        profile["apple_smc"] = {"keys": "smc.txt"}
    if rnd.random() < 0.25:
        profile["display_libraries"] = display_libraries(rnd)
    if rnd.random() < 0.35:
        profile["drives"] = []
        for n in range(rnd.randint(1, 2)):
            shutil.copyfile(rnd.choice(pool.skblob), os.path.join(root, "drive%d.skblob" % n))
            profile["drives"].append({"blob": "drive%d.skblob" % n})
    if rnd.random() < 0.35:
        profile["monitors"] = []
        for n in range(rnd.randint(1, 2)):
            shutil.copyfile(rnd.choice(pool.edid), os.path.join(root, "monitor%d.bin" % n))
            profile["monitors"].append({"edid": "monitor%d.bin" % n})
    if rnd.random() < 0.3:
        major, minor, build = rnd.choice([(5, 1, 2600), (6, 1, 7601), (10, 0, 19045)])
        profile["environment"] = {"major": major, "minor": minor, "build": build,
                                  "memory_mb": rnd.choice([512, 16384])}

    # What the loader refuses as a whole (a cut table, a file of another
    # kind, a number out of range, a flipped machine.json) never reaches the
    # scan: those are the rarer kinds. The others keep each file's form (hex
    # digits of a text dump, bytes of a table's body, register values of a
    # chip), so the scan meets them.
    kinds = ["flip", "cut", "swap", "foreign", "number", "hid", "json_flip", "digits", "body", "register"]
    weights = [3, 1.5, 1, 1, 2, 4, 0.5, 4, 4, 4]
    for _ in range(rnd.randint(1, 4)):
        kind = rnd.choices(kinds, weights)[0]
        files = sorted(p for p in glob.glob(os.path.join(root, "**", "*"), recursive=True) if os.path.isfile(p))
        if kind == "number":
            leaves = number_leaves(profile)
            if leaves and rnd.random() < 0.5:
                obj, key, where = rnd.choice(leaves)
                value = rnd.choice(ABSURD)
                obj[key] = value
            else:
                path = rnd.choice(NUMBER_KEYS)
                where = ".".join(path)
                value = rnd.choice(ABSURD)
                set_path(profile, path, value)
            done.append("number %s=%s" % (where, json.dumps(value)[:20]))
        elif kind == "register":
            leaves = register_leaves(profile)
            if not leaves:
                continue
            for _ in range(rnd.randint(1, 4)):
                obj, key, where = rnd.choice(leaves)
                obj[key] = rnd_byte(rnd) if isinstance(obj[key], str) else rnd.randint(0, 255)
                done.append("register %s=%s" % (where, obj[key]))
        elif kind == "digits":
            texts = [f for f in files if is_text(f)]
            if not texts:
                continue
            f = rnd.choice(texts)
            data = bytearray(open(f, "rb").read())
            at = [i for i, c in enumerate(data) if chr(c) in "0123456789abcdefABCDEF"]
            for _ in range(min(len(at), rnd.randint(1, 16))):
                i = rnd.choice(at)
                digits = "0123456789abcdef" if chr(data[i]).islower() or chr(data[i]).isdigit() else "0123456789ABCDEF"
                data[i] = ord(rnd.choice(digits))
            open(f, "wb").write(bytes(data))
            done.append("digits " + os.path.relpath(f, root))
        elif kind == "body":
            blobs = [f for f in files if not is_text(f) and os.path.getsize(f) > header_size(f)]
            if not blobs:
                continue
            f = rnd.choice(blobs)
            data = bytearray(open(f, "rb").read())
            first = header_size(f)
            for _ in range(rnd.randint(1, 16)):
                data[rnd.randrange(first, len(data))] ^= 1 << rnd.randrange(8)
            open(f, "wb").write(bytes(data))
            done.append("body " + os.path.relpath(f, root))
        elif kind == "hid" and hid:
            dev = rnd.choice(hid)
            what = rnd.choice(["no_answer", "short_answer", "answers", "keys", "descriptor", "number"])
            if what in ("no_answer", "short_answer"):
                dev[what] = True
            elif what == "answers":
                for table in ("interrupt", "feature", "input"):
                    for k, v in list(dev.get(table, {}).items()):
                        b = v.split()
                        if rnd.random() < 0.5 and b:
                            b = b[:rnd.randint(0, len(b))]
                        else:
                            b = ["%02x" % rnd.randint(0, 255) for _ in b]
                        dev[table][k] = " ".join(b)
            elif what == "keys":
                for table in ("interrupt", "feature", "input"):
                    if table in dev:
                        dev[table] = {"0x%02x" % rnd.randint(0, 255): v for v in dev[table].values()}
            elif what == "descriptor":
                b = dev["descriptor"].split()
                for _ in range(rnd.randint(1, 6)):
                    b[rnd.randrange(len(b))] = "%02x" % rnd.randint(0, 255)
                dev["descriptor"] = " ".join(b)
            else:
                dev[rnd.choice(["vendor", "product", "version", "bus"])] = rnd.choice(ABSURD)
            done.append("hid %s %s" % (dev["name"], what))
        elif kind == "json_flip":
            done.append("json-flip")
        elif not files:
            continue
        elif kind == "flip":
            f = rnd.choice(files)
            data = bytearray(open(f, "rb").read())
            if data:
                for _ in range(rnd.randint(1, 16)):
                    data[rnd.randrange(len(data))] ^= 1 << rnd.randrange(8)
                open(f, "wb").write(bytes(data))
            done.append("flip " + os.path.relpath(f, root))
        elif kind == "cut":
            f = rnd.choice(files)
            size = os.path.getsize(f)
            os.truncate(f, rnd.randint(0, size) if size else 0)
            done.append("cut " + os.path.relpath(f, root))
        elif kind == "swap" and len(files) > 1:
            a, b = rnd.sample(files, 2)
            ta, tb = open(a, "rb").read(), open(b, "rb").read()
            open(a, "wb").write(tb)
            open(b, "wb").write(ta)
            done.append("swap %s %s" % (os.path.relpath(a, root), os.path.relpath(b, root)))
        elif kind == "foreign":
            f = rnd.choice(files)
            shutil.copyfile(rnd.choice(pool.any), f)
            done.append("foreign " + os.path.relpath(f, root))
    text = json.dumps(profile).encode()
    if "json-flip" in done and text:
        data = bytearray(text)
        for _ in range(rnd.randint(1, 4)):
            data[rnd.randrange(len(data))] ^= 1 << rnd.randrange(8)
        text = bytes(data)
    with open(os.path.join(root, "machine.json"), "wb") as out:
        out.write(text)
    return done


def shm_of(pid):
    # The account's named objects are in its lock folder: root's /run/kelo,
    # an account's in its runtime folder, else its folder of /dev/shm.
    return sorted(f for d in lock_folders() for f in glob.glob("%s/kelos%dn*" % (d, pid)))


def run_one(args, pool, service, work, keep, i):
    rnd = random.Random("%d/%d" % (args.seed, i))
    root = os.path.join(work, "m%05d" % i)
    done = make_machine(pool, rnd, root)
    tmp = os.path.join(work, "t%05d" % i)
    os.makedirs(tmp, mode=0o700)
    env = job_env(root, service.port, KEY, drop=("DBUS_SESSION_BUS_ADDRESS",), TMPDIR=tmp, XDG_RUNTIME_DIR=tmp,
                  ASAN_OPTIONS="exitcode=%d:detect_leaks=1" % ABORT_STATUS,
                  LSAN_OPTIONS="exitcode=%d" % ABORT_STATUS,
                  UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:exitcode=%d" % ABORT_STATUS)
    out_path = os.path.join(work, "o%05d.txt" % i)
    start = time.monotonic()
    with open(out_path, "wb") as out:
        proc = subprocess.Popen([os.path.join(args.programs, "kelo-reporter")], stdin=subprocess.DEVNULL,
                                stdout=out, stderr=subprocess.STDOUT, env=env, cwd=tmp, start_new_session=True)
        killed = False
        try:
            status = proc.wait(args.limit)
        except subprocess.TimeoutExpired:
            killed = True
            os.killpg(proc.pid, signal.SIGKILL)
            status = proc.wait()
    seconds = time.monotonic() - start
    text = open(out_path, "rb").read().decode("utf-8", "replace")
    left = sorted(os.listdir(tmp))
    shm = shm_of(proc.pid)
    for s in shm:
        os.unlink(s)
    sanitizer = SANITIZER.search(text)
    abort = bool(sanitizer) or (not killed and (status < 0 or status not in (0, 1, 2)))
    lines = [l for l in text.splitlines() if l.startswith("kelo-reporter: ")]
    r = {"i": i, "status": status, "seconds": seconds, "killed": killed, "abort": abort, "left": left,
         "shm": [os.path.basename(s) for s in shm], "mutations": done,
         "line": lines[0] if lines else "",
         "sanitizer": text[sanitizer.start():].splitlines()[0] if sanitizer else ""}
    finding = abort or killed or seconds > args.slow or left or shm
    # A job that scanned and then failed (status 1) is no finding, but what
    # made it fail is worth a look: its machine is kept too, apart.
    if finding or status == 1:
        into = keep if finding else os.path.join(keep, "status1")
        os.makedirs(into, exist_ok=True)
        dest = os.path.join(into, "m%05d" % i)
        shutil.rmtree(dest, ignore_errors=True)
        shutil.copytree(root, dest, symlinks=True)
        shutil.copyfile(out_path, os.path.join(into, "m%05d.out.txt" % i))
    shutil.rmtree(root, ignore_errors=True)
    shutil.rmtree(tmp, ignore_errors=True)
    os.unlink(out_path)
    return r


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--programs", required=True)
    p.add_argument("--data", required=True)
    p.add_argument("--count", type=int, default=2000)
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--jobs", type=int, default=3)
    p.add_argument("--limit", type=float, default=120)
    p.add_argument("--slow", type=float, default=60)
    p.add_argument("--keep")
    p.add_argument("--only", type=int)
    args = p.parse_args()
    args.programs = os.path.abspath(args.programs)
    args.data = os.path.abspath(args.data)
    if os.geteuid() != 0:
        print("mutate-machines: not root; every job will stop at the scan's need for root", file=sys.stderr)
    pool = Pool(args.data)
    work = tempfile.mkdtemp(prefix="kelo-mutate-")
    keep = args.keep or tempfile.mkdtemp(prefix="kelo-mutate-findings-")
    os.makedirs(keep, exist_ok=True)
    indices = [args.only] if args.only is not None else list(range(args.count))
    # One stand-in takes every job's report: room for as many as there are jobs.
    service = Service(args.programs, os.path.join(work, "store"), os.path.join(work, "service.log"), KEY,
                      "mutate-machines", env={"TMPDIR": work}, args=("--max-reports", str(max(1000, len(indices)))))
    results = []
    lock = threading.Lock()
    started = time.monotonic()
    try:
        with concurrent.futures.ThreadPoolExecutor(args.jobs) as ex:
            futures = [ex.submit(run_one, args, pool, service, work, keep, i) for i in indices]
            for f in concurrent.futures.as_completed(futures):
                r = f.result()
                with lock:
                    results.append(r)
                    bad = r["abort"] or r["killed"] or r["seconds"] > args.slow or r["left"] or r["shm"]
                    if bad:
                        print("machine %d: status %d, %.1f s%s%s%s%s; %s; %s" % (
                            r["i"], r["status"], r["seconds"], ", killed" if r["killed"] else "",
                            ", abort" if r["abort"] else "", ", left " + " ".join(r["left"] + r["shm"])
                            if r["left"] or r["shm"] else "", (": " + r["sanitizer"]) if r["sanitizer"] else "",
                            "; ".join(r["mutations"]), r["line"]), flush=True)
                    if len(results) % 100 == 0:
                        print("mutate-machines: %d of %d done, %.0f s" % (len(results), len(indices),
                                                                        time.monotonic() - started), flush=True)
    except BaseException:
        shutil.rmtree(work, ignore_errors=True)
        raise
    finally:
        service.stop(grace=10)
    statuses = {}
    for r in results:
        statuses[r["status"]] = statuses.get(r["status"], 0) + 1
    aborts = sum(r["abort"] for r in results)
    slow = sum(r["seconds"] > args.slow for r in results)
    killed = sum(r["killed"] for r in results)
    left = sum(bool(r["left"] or r["shm"]) for r in results)
    longest = max((r["seconds"] for r in results), default=0.0)
    # Status 2 is the loader's (or a setting's) refusal: such a job never
    # scanned. Every other job reached the scan.
    scanned = sum(r["status"] != 2 for r in results)
    print("mutate-machines: %d machines (seed %d) in %.0f s: %d aborts, %d past %.0f s (%d killed at %.0f s), "
          "%d left something behind; longest job %.1f s; %d (%.0f %%) reached the scan; exit statuses %s" % (
              len(results), args.seed, time.monotonic() - started, aborts, slow, args.slow, killed, args.limit, left,
              longest, scanned, 100.0 * scanned / max(1, len(results)),
              " ".join("%d:%d" % kv for kv in sorted(statuses.items()))))
    for r in sorted(results, key=lambda r: -r["seconds"])[:5]:
        print("  longest: machine %d, %.1f s, status %d; %s" % (r["i"], r["seconds"], r["status"],
                                                              "; ".join(r["mutations"])))
    # What the jobs that stopped said, the most frequent first.
    reasons = {}
    for r in results:
        if r["line"]:
            said = re.sub(r"/\S*", "PATH", re.sub(r"\d+", "N", r["line"]))[:110]
            reasons[said] = reasons.get(said, 0) + 1
    shown = sorted(reasons.items(), key=lambda kv: -kv[1])[:12]
    # The lines of the jobs that ran and failed (exit 1) are shown however rare.
    own = {re.sub(r"/\S*", "PATH", re.sub(r"\d+", "N", r["line"]))[:110] for r in results if r["status"] == 1}
    shown += [kv for kv in reasons.items() if kv[0] in own and kv not in shown]
    for said, count in shown:
        print("  %5d  %s" % (count, said))
    if aborts or slow or killed or left:
        print("mutate-machines: the machines and outputs of the findings are in " + keep)
    failed = statuses.get(1, 0)
    if failed:
        print("mutate-machines: the machines and outputs of the %d jobs that ended 1 are in %s" % (
            failed, os.path.join(keep, "status1")))
    if not (aborts or slow or killed or left or failed):
        shutil.rmtree(keep, ignore_errors=True)
    shutil.rmtree(work, ignore_errors=True)
    return 1 if aborts or slow or killed or left else 0


if __name__ == "__main__":
    sys.exit(main())
