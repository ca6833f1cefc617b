#!/usr/bin/env python3
"""Another local user's traps at the /tmp names of the next pids.

planter.py KIND PREFIX FIRST LAST RECORD READY [TARGET]

For n in FIRST..LAST it places PREFIX<n>, as KIND says:
  socket  a listener, as a stranger's control master would be;
  fifo    a FIFO, held open for reading;
  link    a symbolic link to TARGET;
  dir     a directory anyone may write into;
  file    a regular file, readable by all, holding "planted".
It then touches READY and, for a minute at most, appends one line
"<path> <bytes>" to RECORD for every connection or write it gets, with the
number of bytes received. Everything it placed goes on SIGTERM or at the end.
"""
import os
import selectors
import shutil
import signal
import socket
import sys
import time

kind, prefix, first, last, record, ready = sys.argv[1:7]
target = sys.argv[7] if len(sys.argv) > 7 else None
selector = selectors.DefaultSelector()
placed = []


def remove_all(*_):
    for path in placed:
        # Whoever still waits to read a FIFO of ours gets its end now.
        if kind == "fifo":
            try:
                os.close(os.open(path, os.O_WRONLY | os.O_NONBLOCK))
            except OSError:
                pass
        try:
            if kind == "dir":
                shutil.rmtree(path)
            else:
                os.unlink(path)
        except OSError:
            pass
    sys.exit(0)


def place(path):
    if kind == "socket":
        listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        listener.bind(path)
        listener.listen(16)
        selector.register(listener, selectors.EVENT_READ, path)
    elif kind == "fifo":
        os.mkfifo(path, 0o666)
        os.chmod(path, 0o666)
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
        selector.register(fd, selectors.EVENT_READ, path)
    elif kind == "dir":
        os.mkdir(path)
        os.chmod(path, 0o777)
    elif kind == "file":
        with open(path, "x") as f:
            f.write("planted\n")
        os.chmod(path, 0o644)
    else:
        os.symlink(target, path)


def received(key):
    if kind == "socket":
        conn, _ = key.fileobj.accept()
        conn.settimeout(2)
        try:
            data = conn.recv(65536)
        except OSError:
            data = b""
        conn.close()
        return len(data)
    try:
        return len(os.read(key.fileobj, 65536))
    except BlockingIOError:
        return 0


signal.signal(signal.SIGTERM, remove_all)
for n in range(int(first), int(last) + 1):
    path = f"{prefix}{n}"
    try:
        place(path)
    except OSError:
        continue
    placed.append(path)
open(ready, "w").close()

deadline = time.monotonic() + 60
with open(record, "a") as out:
    while time.monotonic() < deadline:
        if not selector.get_map():
            time.sleep(0.2)
            continue
        for key, _ in selector.select(timeout=1):
            count = received(key)
            # A FIFO whose writer has gone reads as empty for ever after.
            if count == 0 and kind == "fifo":
                selector.unregister(key.fileobj)
                continue
            out.write(f"{key.data} {count}\n")
            out.flush()
remove_all()
