"""A browser tab's side of the server's /bridge WebSocket, on the `websockets` package."""

import asyncio
import json
import os

import websockets


class Bridge:
    def __init__(self, socket):
        self.socket = socket
        self.events = []
        self._replies = {}
        self._next_id = 0

    @classmethod
    async def open(cls, server, cookie, origin=None, ssl_context=None):
        scheme = "wss" if server.scheme == "https" else "ws"
        socket = await websockets.connect(
            f"{scheme}://{server.host}/bridge", origin=origin or server.origin,
            extra_headers={"Cookie": cookie}, ssl=ssl_context, max_size=None,
            host="127.0.0.1", port=server.port)
        return cls(socket)

    async def _read_one(self):
        for delivery in json.loads(await self.socket.recv()):
            if delivery["kind"] == "reply":
                self._replies[delivery["id"]] = delivery
            else:
                self.events.append(delivery)

    async def call(self, command, args=None, timeout=20.0):
        """The reply delivery to one command; events read meanwhile are kept in `events`."""
        self._next_id += 1
        call_id = self._next_id
        await self.socket.send(json.dumps({"id": call_id, "command": command, "args": args or {}}))
        async with asyncio.timeout(timeout):
            while call_id not in self._replies:
                await self._read_one()
        return self._replies.pop(call_id)

    async def value(self, command, args=None):
        reply = await self.call(command, args)
        assert reply["ok"], reply
        return reply["value"]

    async def listen(self, event="provider-process-event"):
        return await self.value("plugin:event|listen", {"event": event, "handler": 1})

    async def read_events(self, until, timeout=20.0):
        """Reads until `until(events)` holds; returns the events."""
        async with asyncio.timeout(timeout):
            while not until(self.events):
                await self._read_one()
        return self.events

    async def close(self):
        await self.socket.close()


def agent_start_args(control):
    return ["start", "--api-key", "vdz-server-test", "--model", "m", "--api-format", "vllm",
            "--supervisor-control-path", control]


async def start_agent(bridge):
    """Starts the agent simulator through the bridge; returns (pid, control file)."""
    control = (await bridge.value("provider_default_paths"))["supervisorControlPath"]
    started = await bridge.value("provider_start", {"request": {
        "args": agent_start_args(control), "env": {}, "controlPath": control}})
    return started["pid"], control


def bridge_values(server, *calls):
    """Signs in and runs (command, arguments) pairs on one bridge: the values of the replies."""
    cookie, _ = server.sign_in()

    async def scenario():
        bridge = await Bridge.open(server, cookie)
        values = [await bridge.value(command, arguments) for command, arguments in calls]
        await bridge.close()
        return values

    return asyncio.run(scenario())


def client_frame(text):
    """A masked text frame, as a browser sends it."""
    payload = text.encode()
    header = bytearray([0x81])
    if len(payload) < 126:
        header.append(0x80 | len(payload))
    else:
        header += bytes([0x80 | 126]) + len(payload).to_bytes(2, "big")
    mask = os.urandom(4)
    return bytes(header) + mask + bytes(byte ^ mask[index % 4] for index, byte in enumerate(payload))
