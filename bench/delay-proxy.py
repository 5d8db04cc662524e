"""A TCP proxy on 127.0.0.1 that makes a local server look distant.

    python3 bench/delay-proxy.py TARGET_HOST TARGET_PORT DELAY_MS PORT_FILE

Every burst of bytes read from one side reaches the other side DELAY_MS
later (one way), in order, without limiting the rate: a request and its
reply take two delays, one round trip. A new connection costs a round trip
before the client's first bytes can reach the server (as TCP's handshake
does on a real network): they are passed on no earlier than three delays
after the connection was accepted. Writes "PORT PID" to PORT_FILE once it
listens, and runs until it is sent SIGTERM.
"""
import asyncio
import os
import signal
import sys
import time


async def pump(reader, writer, delay, not_before):
    """Copies reader to writer, each burst `delay` seconds after it came."""
    queue = asyncio.Queue()
    loop = asyncio.get_running_loop()

    async def deliver():
        try:
            while True:
                item = await queue.get()
                if item is None:
                    break
                at, data = item
                wait = max(at + delay, not_before) - loop.time()
                if wait > 0:
                    await asyncio.sleep(wait)
                writer.write(data)
                await writer.drain()
            if writer.can_write_eof():
                writer.write_eof()
        except (ConnectionError, OSError):
            pass
        finally:
            writer.close()

    task = asyncio.create_task(deliver())
    try:
        while True:
            data = await reader.read(65536)
            if not data:
                break
            queue.put_nowait((loop.time(), data))
    except (ConnectionError, OSError):
        pass
    queue.put_nowait(None)
    await task


async def main():
    host, port, delay_ms, port_file = sys.argv[1], int(sys.argv[2]), float(sys.argv[3]), sys.argv[4]
    delay = delay_ms / 1000.0
    loop = asyncio.get_running_loop()

    async def handle(client_reader, client_writer):
        accepted = loop.time()
        try:
            server_reader, server_writer = await asyncio.open_connection(host, port)
        except OSError:
            client_writer.close()
            return
        # The handshake's round trip: SYN and SYN-ACK, then the request's way.
        await asyncio.gather(
            pump(client_reader, server_writer, delay, accepted + 3 * delay),
            pump(server_reader, client_writer, delay, 0.0),
        )

    server = await asyncio.start_server(handle, "127.0.0.1", 0)
    listening = server.sockets[0].getsockname()[1]
    stop = asyncio.Event()
    loop.add_signal_handler(signal.SIGTERM, stop.set)
    loop.add_signal_handler(signal.SIGINT, stop.set)
    temporary = port_file + ".tmp"
    with open(temporary, "w") as f:
        f.write(f"{listening} {os.getpid()}\n")
    os.rename(temporary, port_file)
    async with server:
        await stop.wait()


if __name__ == "__main__":
    asyncio.run(main())
