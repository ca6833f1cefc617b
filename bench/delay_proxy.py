#!/usr/bin/env python3
"""A TCP proxy that adds a fixed delay to every byte, each way.

  delay_proxy.py ADDRESS UPSTREAM_PORT PORT_FILE ONE_WAY_MS LIFETIME

It listens on ADDRESS (port written to PORT_FILE) and forwards each connection
to ADDRESS:UPSTREAM_PORT, holding what it reads in either direction for
ONE_WAY_MS before passing it on, in order, so that a round trip costs twice
that. It ends by itself after LIFETIME seconds. A run's round trips are then
(its wall time through the proxy - its wall time without) / (2 * ONE_WAY_MS).
"""
import asyncio
import sys

address, upstream_port, port_file = sys.argv[1], int(sys.argv[2]), sys.argv[3]
delay, lifetime = float(sys.argv[4]) / 1000.0, float(sys.argv[5])


async def pump(reader, writer):
    loop = asyncio.get_running_loop()
    queue = asyncio.Queue()

    async def deliver():
        while True:
            due, data = await queue.get()
            wait = due - loop.time()
            if wait > 0:
                await asyncio.sleep(wait)
            if data is None:
                writer.close()
                return
            writer.write(data)
            await writer.drain()

    task = asyncio.create_task(deliver())
    try:
        while True:
            data = await reader.read(65536)
            await queue.put((loop.time() + delay, data or None))
            if not data:
                break
    except (ConnectionError, OSError):
        await queue.put((loop.time() + delay, None))
    try:
        await task
    except (ConnectionError, OSError):
        pass


async def serve(client_reader, client_writer):
    try:
        up_reader, up_writer = await asyncio.open_connection(address, upstream_port)
    except OSError:
        client_writer.close()
        return
    await asyncio.gather(pump(client_reader, up_writer), pump(up_reader, client_writer))


async def main():
    server = await asyncio.start_server(serve, address, 0)
    with open(port_file, "w") as f:
        f.write(str(server.sockets[0].getsockname()[1]))
    await asyncio.sleep(lifetime)


asyncio.run(main())
