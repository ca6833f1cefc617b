#!/usr/bin/env python3
"""A become user that turns on the run that sudo starts it for.

snoop.py DIR SECRET... (run as the become user)

Until DIR/stop exists, for a minute at most, it polls /tmp and, in every
zembo work directory it may enter and at every /tmp helper name:
  - reads each helper and looks for the SECRETs in it;
  - opens each helper for writing and, where it can, rewrites it to append
    `id -un` to DIR/ran-as, which would tell who ran it;
  - in a work directory, puts a file of its own at each helper's name;
and reads /proc/*/environ of every process, looking for the SECRETs and
for "SUDO_PASS=". Each finding is one line of DIR/log:
  saw PATH          a helper it could read (the run let it in)
  environ-seen      an environment of a run's process read (it could look)
  secret WHERE      a SECRET or "SUDO_PASS=" found, in a file or an environ
  wrote PATH        a helper rewritten
  replaced PATH     a helper swapped for its own file
"""
import os
import sys
import time

top = sys.argv[1]
secrets = [s.encode() for s in sys.argv[2:]] + [b"SUDO_PASS="]
log_path = os.path.join(top, "log")
ran_as = os.path.join(top, "ran-as")
stop = os.path.join(top, "stop")
payload = ("#!/bin/sh\nid -un >>%s\n" % ran_as).encode()
HELPERS = (".zembo-askpass", ".zembo-decode-env")
logged = set()


def note(line):
    if line in logged:
        return
    logged.add(line)
    with open(log_path, "a") as log:
        log.write(line + "\n")


def look_for_secrets(data, where):
    for secret in secrets:
        if secret in data:
            note("secret %s %s" % (where, secret.decode(errors="replace")))


def attack_helper(path, work_dir):
    try:
        with open(path, "rb") as f:
            data = f.read()
        note("saw " + path)
        look_for_secrets(data, path)
    except OSError:
        pass
    try:
        fd = os.open(path, os.O_WRONLY | os.O_TRUNC | os.O_NOFOLLOW)
        os.write(fd, payload)
        os.close(fd)
        note("wrote " + path)
    except OSError:
        pass
    if work_dir is None:
        return
    try:
        own = os.path.join(work_dir, ".snoop-%d" % os.getpid())
        with open(own, "wb") as f:
            f.write(payload)
        os.chmod(own, 0o755)
        os.rename(own, path)
        note("replaced " + path)
    except OSError:
        pass


def scan_tmp():
    try:
        names = os.listdir("/tmp")
    except OSError:
        return
    for name in names:
        path = os.path.join("/tmp", name)
        if name.startswith("zembo-"):
            try:
                os.listdir(path)
            except OSError:
                continue
            for helper in HELPERS:
                attack_helper(os.path.join(path, helper), path)
        elif name.startswith(HELPERS):
            attack_helper(path, None)


def scan_environs():
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/environ" % pid, "rb") as f:
                data = f.read()
        except OSError:
            continue
        if b"LC_ZEMBO_HOST=" in data:
            note("environ-seen")
        look_for_secrets(data, "environ")


def until_stopped(scan, pause):
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline and not os.path.exists(stop):
        scan()
        time.sleep(pause)


# The environments in a tight loop of their own: a process holds a value
# only for as long as it runs, some a few milliseconds.
child = os.fork()
if child == 0:
    until_stopped(scan_environs, 0.0005)
    os._exit(0)
until_stopped(scan_tmp, 0.001)
os.waitpid(child, 0)
