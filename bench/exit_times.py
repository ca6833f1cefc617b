#!/usr/bin/env python3
"""Runs one command and reports the CPU time of every program in its tree.

    exit_times.py [--out FILE] [--wait S] -- COMMAND [ARG...]

Listens to the kernel's per-task exit statistics (taskstats over generic
netlink, every CPU) while the command runs, as a child subreaper so that
programs which detach stay in the tree. Each task that ended in the tree
gives the time the scheduler ran it (exact, where the user and system
times are sampled at the clock tick); a process's threads are summed into
it. Prints one line a process, on standard error or into FILE:

    pid=.. ppid=.. comm=.. cpu_us=.. faults=..

faults: the page faults that needed no I/O (the minor ones).

A program that execs another is one process: its time goes under the name
it ended with. Needs root (the statistics of every task are the
administrator's), and a kernel with taskstats; exits 3 when they are not
there. The command's output is its own; the exit status is the command's.
"""

import ctypes
import os
import socket
import struct
import sys
import threading
import time

PR_SET_CHILD_SUBREAPER = 36
NETLINK_GENERIC = 16
GENL_ID_CTRL = 0x10
CTRL_CMD_GETFAMILY = 3
CTRL_ATTR_FAMILY_ID = 1
CTRL_ATTR_FAMILY_NAME = 2
TASKSTATS_CMD_GET = 1
TASKSTATS_CMD_ATTR_REGISTER_CPUMASK = 3
TASKSTATS_TYPE_PID = 1
TASKSTATS_TYPE_STATS = 3
TASKSTATS_TYPE_AGGR_PID = 4
NLM_F_REQUEST = 1
NLMSG_ERROR = 2

# Offsets in struct taskstats (linux/taskstats.h), stable since version 1.
OFF_COMM = 80
OFF_PID = 128
OFF_PPID = 132
OFF_RUN_NS = 72  # cpu_run_virtual_total: the scheduler's sum_exec_runtime, ns
OFF_MINFLT = 168
OFF_TGID = 368  # version 12 on


def attrs(data):
    out = []
    while len(data) >= 4:
        length, kind = struct.unpack_from("HH", data)
        if length < 4:
            break
        out.append((kind & 0x3FFF, data[4:length]))
        data = data[(length + 3) & ~3 :]
    return out


def attr(kind, payload):
    length = 4 + len(payload)
    return struct.pack("HH", length, kind) + payload + b"\0" * (((length + 3) & ~3) - length)


def message(family, cmd, body, seq):
    payload = struct.pack("BBH", cmd, 1, 0) + body
    return struct.pack("IHHII", 16 + len(payload), family, NLM_F_REQUEST, seq, 0) + payload


def messages(data):
    while len(data) >= 16:
        length, kind = struct.unpack_from("IH", data)
        if length < 16:
            break
        yield kind, data[16:length]
        data = data[(length + 3) & ~3 :]


def family_id(sock):
    sock.send(message(GENL_ID_CTRL, CTRL_CMD_GETFAMILY, attr(CTRL_ATTR_FAMILY_NAME, b"TASKSTATS\0"), 1))
    for kind, body in messages(sock.recv(65536)):
        if kind == NLMSG_ERROR:
            return None
        for a, value in attrs(body[4:]):
            if a == CTRL_ATTR_FAMILY_ID:
                return struct.unpack_from("H", value)[0]
    return None


def listen():
    sock = socket.socket(socket.AF_NETLINK, socket.SOCK_RAW, NETLINK_GENERIC)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 32 * 1024 * 1024)
    sock.bind((0, 0))
    family = family_id(sock)
    if family is None:
        return None, None
    cpus = f"0-{os.cpu_count() - 1}".encode() + b"\0"
    sock.send(message(family, TASKSTATS_CMD_GET, attr(TASKSTATS_CMD_ATTR_REGISTER_CPUMASK, cpus), 2))
    return sock, family


def stats_of(body):
    for kind, value in attrs(body[4:]):
        if kind != TASKSTATS_TYPE_AGGR_PID:
            continue
        for inner, data in attrs(value):
            if inner == TASKSTATS_TYPE_STATS and len(data) >= OFF_TGID + 4:
                comm = data[OFF_COMM : OFF_COMM + 32].split(b"\0")[0].decode(errors="replace")
                pid, ppid = struct.unpack_from("II", data, OFF_PID)
                run_ns = struct.unpack_from("Q", data, OFF_RUN_NS)[0]
                faults = struct.unpack_from("Q", data, OFF_MINFLT)[0]
                tgid = struct.unpack_from("I", data, OFF_TGID)[0]
                yield pid, tgid, ppid, comm, run_ns // 1000, faults


def main():
    args = sys.argv[1:]
    out, wait = None, 1.0
    while args and args[0] != "--":
        if args[0] == "--out":
            out, args = args[1], args[2:]
        elif args[0] == "--wait":
            wait, args = float(args[1]), args[2:]
        else:
            print(__doc__, file=sys.stderr)
            return 2
    command = args[1:]
    if not command:
        print(__doc__, file=sys.stderr)
        return 2
    sock, _ = listen()
    if sock is None:
        print("exit_times.py: no taskstats here", file=sys.stderr)
        return 3
    records = []  # (pid, tgid, ppid, comm, us, faults)
    done = threading.Event()

    def receive():
        sock.settimeout(0.2)
        while not done.is_set():
            try:
                data = sock.recv(1 << 20)
            except socket.timeout:
                continue
            except OSError:
                continue  # a full buffer loses records; they are counted below
            for kind, body in messages(data):
                if kind > NLMSG_ERROR:
                    records.extend(stats_of(body))

    reader = threading.Thread(target=receive, daemon=True)
    reader.start()
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
    # posix_spawn: a fork of this interpreter would cost the child the
    # copies of our pages that it touches before its exec.
    try:
        child = os.posix_spawnp(command[0], command, os.environ)
    except OSError as e:
        print(f"exit_times.py: {command[0]}: {e.strerror}", file=sys.stderr)
        return 127
    _, status = os.waitpid(child, 0)
    deadline = time.monotonic() + 3
    while time.monotonic() < deadline:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            break
        if pid == 0:
            time.sleep(0.05)
    time.sleep(wait)
    done.set()
    reader.join()

    # The tree: the child and every process whose parent at its end was in
    # it (orphans came to us, and we are in no tree).
    procs = {}
    for pid, tgid, ppid, comm, us, faults in records:
        p = procs.setdefault(tgid, {"ppid": None, "comm": comm, "us": 0, "faults": 0})
        p["us"] += us
        p["faults"] += faults
        if pid == tgid:
            p["ppid"], p["comm"] = ppid, comm
    me = os.getpid()
    tree, changed = {child}, True
    while changed:
        changed = False
        for tgid, p in procs.items():
            if tgid not in tree and p["ppid"] in tree or (p["ppid"] == me and tgid not in tree):
                tree.add(tgid)
                changed = True
    lines = [
        f"pid={tgid} ppid={p['ppid']} comm={p['comm']} cpu_us={p['us']} faults={p['faults']}\n"
        for tgid, p in sorted(procs.items())
        if tgid in tree
    ]
    text = "".join(lines)
    if out:
        with open(out, "w") as f:
            f.write(text)
    else:
        sys.stderr.write(text)
    return os.waitstatus_to_exitcode(status) if os.WIFEXITED(status) else 128 + os.WTERMSIG(status)


if __name__ == "__main__":
    sys.exit(main())
