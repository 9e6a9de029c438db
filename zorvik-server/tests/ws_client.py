"""A WebSocket client of the event stream that is not ours: Python's websockets (Debian).

Usage: ws_client.py URL TOKEN [ORIGIN]. Prints every text message on its own line as it
arrives, or "rejected {status}" when the server refuses the handshake. An empty TOKEN sends
no token header. Ends when the server closes the stream or the process is terminated.
"""
import asyncio
import sys

import websockets


async def main():
    url, token = sys.argv[1], sys.argv[2]
    origin = sys.argv[3] if len(sys.argv) > 3 else None
    headers = {"x-zorvik-token": token} if token else {}
    try:
        async with websockets.connect(url, extra_headers=headers, origin=origin, max_size=None,
                                      open_timeout=60, ping_interval=None) as ws:
            async for message in ws:
                print(message, flush=True)
    except websockets.exceptions.InvalidStatusCode as e:
        print(f"rejected {e.status_code}", flush=True)
    except websockets.exceptions.ConnectionClosed:
        pass


asyncio.run(main())
