#!/usr/bin/env python3
"""A TCP proxy for the time-limit tests that goes silent like a dead link.

  stall_proxy.py ADDRESS UPSTREAM_PORT PORT_FILE STALL_AFTER_BYTES LIFETIME [each]

It listens on ADDRESS (port written to PORT_FILE) and forwards each connection
to ADDRESS:UPSTREAM_PORT until STALL_AFTER_BYTES have gone upstream in all;
from then on it forwards nothing more in either direction and accepts new
connections without ever answering them, holding every socket open, as a host
whose network died would. STALL_AFTER_BYTES < 0 never stalls; without a
STALL_AFTER_BYTES nothing is forwarded at all (a listener that never speaks).
With "each", every connection counts its own bytes and stalls alone, while
new connections are served: a link that died under one connection of a host
that still answers. It ends by itself after LIFETIME seconds.
"""
import socket
import sys
import threading
import time

address, upstream_port, port_file = sys.argv[1], int(sys.argv[2]), sys.argv[3]
stall_after, lifetime = int(sys.argv[4]), float(sys.argv[5])
each = len(sys.argv) > 6 and sys.argv[6] == "each"
shared = {"sent": 0, "stalled": stall_after == 0}
lock = threading.Lock()
held = []


def pump(src, dst, upstream, state):
    try:
        while True:
            if state["stalled"]:
                time.sleep(0.2)
                continue
            data = src.recv(65536)
            if not data:
                return
            with lock:
                if state["stalled"]:
                    continue
                if upstream:
                    state["sent"] += len(data)
                    if 0 < stall_after <= state["sent"]:
                        state["stalled"] = True
                        continue
            dst.sendall(data)
    except OSError:
        return


def serve(conn):
    held.append(conn)
    state = {"sent": 0, "stalled": stall_after == 0} if each else shared
    if state["stalled"]:
        return
    up = socket.create_connection((address, upstream_port))
    held.append(up)
    threading.Thread(target=pump, args=(conn, up, True, state), daemon=True).start()
    threading.Thread(target=pump, args=(up, conn, False, state), daemon=True).start()


listener = socket.socket()
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind((address, 0))
listener.listen(16)
listener.settimeout(0.5)
with open(port_file + ".tmp", "w") as f:
    f.write(str(listener.getsockname()[1]))
import os
os.rename(port_file + ".tmp", port_file)
end = time.time() + lifetime
while time.time() < end:
    try:
        conn, _ = listener.accept()
    except socket.timeout:
        continue
    serve(conn)
