#!/usr/bin/env python3
"""Runs one command and measures its whole process tree on this machine.

    peak.py [--interval S] [--out FILE] -- COMMAND [ARG...]

Becomes a child subreaper first, so that programs which detach (ssh's
background control masters) stay in the tree and are reaped here. While the
command runs, samples /proc for the tree's total proportional set size, its
process count and its open descriptors; at the end prints one line:

    wall_ms=.. cpu_ms=.. peak_pss_kb=.. peak_procs=.. peak_fds=.. status=..

on standard error, or into FILE.
cpu_ms is user plus system time of every process of the tree, from the
kernel's accounting of reaped children. A detached program still running
three seconds after the command ends is left alone and not counted. The command's output is its own.
"""

import ctypes
import os
import resource
import sys
import threading
import time

PR_SET_CHILD_SUBREAPER = 36


def parent_of(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            text = f.read()
    except OSError:
        return None
    return int(text[text.rindex(")") + 2 :].split()[1])


def tree_of(root):
    children = {}
    for name in os.listdir("/proc"):
        if name.isdigit():
            ppid = parent_of(name)
            if ppid is not None:
                children.setdefault(ppid, []).append(int(name))
    tree, todo = [], [root]
    while todo:
        pid = todo.pop()
        tree.append(pid)
        todo.extend(children.get(pid, []))
    return tree


def pss_kb(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def fd_count(pid):
    try:
        return len(os.listdir(f"/proc/{pid}/fd"))
    except OSError:
        return 0


def reap_detached(command):
    """Reaps every ended process handed to us except the command itself."""
    while True:
        try:
            info = os.waitid(os.P_ALL, 0, os.WEXITED | os.WNOHANG | os.WNOWAIT)
        except ChildProcessError:
            return
        if info is None or info.si_pid == command:
            return
        os.waitpid(info.si_pid, 0)


def main():
    args = sys.argv[1:]
    interval = 0.2
    linger = 3.0
    report = sys.stderr
    while args[:1] in (["--interval"], ["--out"]):
        if args[0] == "--interval":
            interval = float(args[1])
        else:
            report = open(args[1], "w")
        args = args[2:]
    if args[:1] == ["--"]:
        args = args[1:]
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)

    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.monotonic()
    pid = os.fork()
    if pid == 0:
        try:
            os.execvp(args[0], args)
        finally:
            os._exit(127)
    me = os.getpid()
    ended = threading.Event()
    outcome = {}

    def wait_for_command():
        _, wstatus = os.waitpid(pid, 0)
        outcome["wall"] = time.monotonic() - start
        outcome["status"] = os.waitstatus_to_exitcode(wstatus)
        ended.set()

    threading.Thread(target=wait_for_command, daemon=True).start()
    peak_pss = peak_procs = peak_fds = 0
    while True:
        reap_detached(pid)
        tree = [p for p in tree_of(me) if p != me]
        # A detached program still running a while after the command is
        # left alone (it is no longer part of this run's time).
        if ended.is_set() and (not tree or time.monotonic() - start > outcome["wall"] + linger):
            break
        peak_pss = max(peak_pss, sum(pss_kb(p) for p in tree))
        peak_procs = max(peak_procs, len(tree))
        peak_fds = max(peak_fds, sum(fd_count(p) for p in tree))
        ended.wait(interval) if not ended.is_set() else time.sleep(interval)
    reap_detached(pid)
    wall, status = outcome["wall"], outcome["status"]
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (usage.ru_utime + usage.ru_stime - before.ru_utime - before.ru_stime) * 1000
    print(
        f"wall_ms={wall * 1000:.0f} cpu_ms={cpu:.0f} peak_pss_kb={peak_pss} "
        f"peak_procs={peak_procs} peak_fds={peak_fds} status={status}",
        file=report,
    )


if __name__ == "__main__":
    main()
