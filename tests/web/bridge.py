#!/usr/bin/env python3
"""The host side of the tests' navigator.serial stand-in: tasim on a pseudo-terminal, served over a
WebSocket.

    bridge.py --tasim PATH [--log FILE] -- TASIM-OPTIONS...

It starts tasim with TASIM-OPTIONS, opens the terminal path tasim prints (as a program flashing
through it would), and listens on 127.0.0.1 at a free port for one WebSocket client at a time: the
stand-in's SerialPort. The client's binary messages are the bytes the page writes; the bytes tasim
sends come back as binary messages. Text messages are JSON requests, each answered in order:

    {"op": "open", "baudRate": N, "dataBits": 8, "stopBits": 1, "parity": "none", ...}
        the rate becomes the terminal's termios speed (tasim reads it from there: that is how the
        TA sees rate changes, and the change to 300 bit/s as the link reset's break); answered
        {"op": "opened"}, or {"op": "failed", "why": ...} for a rate with no termios speed
    {"op": "signals", "break": bool, "dataTerminalReady": bool, "requestToSend": bool}
        recorded only: a pseudo-terminal carries no break and no modem lines; answered {"op": "ok"}
    {"op": "getSignals"}   answered {"op": "signals", "dataCarrierDetect": ..., ...}
    {"op": "close"}        bytes from tasim are dropped until the next open; answered {"op": "closed"}
    {"op": "ping"}         answered {"op": "pong"}: the WebSocket's round trip alone

and the bridge itself may send {"op": "rx-error", "name": "FramingError"} (or BreakError,
ParityError, BufferOverrunError), in order with the data, when the test asks for one.

The terminal stays open from the client's first open until the client goes: a program that closes
and reopens its port to change the rate leaves the line to tasim as it was, and tasim sees the
program close the terminal only when the page (or its device) is gone.

Every event is one JSON line on standard output (and in --log FILE), with "t", the seconds since
the bridge started: listening (with the port), tasim (the terminal's path), connect, open, close,
signals, break (on, and off with its length in ms), first-at (the first "AT" written to the TA),
open-failed, dropped (bytes from tasim while the port was closed), write-while-closed,
write-failed, hangup (tasim's side of the terminal closed), unplug, gone (the client went: the
line as it was left), tasim-exit, bad-command, and end (with the turnarounds: from tasim's last
bytes read to the client's next bytes, the page's reaction with the WebSocket both ways). The test
writes commands on standard input, one a line:

    unplug              the device is pulled out: the client's connection is cut, the terminal
                        closed; the stand-in then errors its streams as a lost device
    rx-error NAME       the stand-in's readable errors with DOMException NAME after the data so far
    stop-tasim          SIGTERM to tasim, which then writes its report (ended "interrupted")
    kill-tasim          SIGKILL to tasim: the TA is gone at once, the line silent
    quit                stop tasim (SIGTERM), wait for it and end; end of input does the same

Python's standard library has termios, so the terminal's speed is set directly; the WebSocket
handshake and framing (RFC 6455, text and binary messages, ping, close) are written out below.
"""

import argparse
import asyncio
import base64
import errno
import hashlib
import json
import os
import signal
import struct
import sys
import termios
import time

WS_GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
OP_CONT, OP_TEXT, OP_BINARY, OP_CLOSE, OP_PING, OP_PONG = 0, 1, 2, 8, 9, 10
RX_ERRORS = ("BreakError", "FramingError", "ParityError", "BufferOverrunError")

# The termios speeds by rate; a rate without one cannot be set on a terminal.
SPEEDS = {rate: getattr(termios, f"B{rate}") for rate in (
    50, 75, 110, 134, 150, 200, 300, 600, 1200, 1800, 2400, 4800, 9600, 19200, 38400, 57600,
    115200, 230400, 460800, 500000, 576000, 921600, 1000000) if hasattr(termios, f"B{rate}")}

T0 = time.monotonic()


class Events:
    """One JSON line per event, on standard output and in the log file."""

    def __init__(self, path):
        self.file = open(path, "w", encoding="utf-8") if path else None

    def __call__(self, event, **fields):
        line = json.dumps({"t": round(time.monotonic() - T0, 6), "event": event, **fields})
        print(line, flush=True)
        if self.file:
            self.file.write(line + "\n")
            self.file.flush()


# --- WebSocket (RFC 6455), server side: client frames are masked, ours are not ---

async def handshake(reader, writer):
    request = await reader.readuntil(b"\r\n\r\n")
    lines = request.decode("latin-1").split("\r\n")
    headers = {}
    for line in lines[1:]:
        name, sep, value = line.partition(":")
        if sep:
            headers[name.strip().lower()] = value.strip()
    key = headers.get("sec-websocket-key")
    if headers.get("upgrade", "").lower() != "websocket" or not key:
        writer.write(b"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
        await writer.drain()
        return False
    accept = base64.b64encode(hashlib.sha1((key + WS_GUID).encode()).digest()).decode()
    writer.write(("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                  f"Sec-WebSocket-Accept: {accept}\r\n\r\n").encode())
    await writer.drain()
    return True


async def read_frame(reader):
    b0, b1 = await reader.readexactly(2)
    fin, opcode, masked, n = b0 & 0x80, b0 & 0x0F, b1 & 0x80, b1 & 0x7F
    if n == 126:
        (n,) = struct.unpack(">H", await reader.readexactly(2))
    elif n == 127:
        (n,) = struct.unpack(">Q", await reader.readexactly(8))
    mask = await reader.readexactly(4) if masked else b"\0\0\0\0"
    data = bytearray(await reader.readexactly(n))
    if masked:
        for i in range(n):
            data[i] ^= mask[i & 3]
    return bool(fin), opcode, bytes(data)


async def read_message(reader, writer):
    """The next text or binary message, with pings answered; None once the client closes."""
    kind, parts = None, []
    while True:
        fin, opcode, data = await read_frame(reader)
        if opcode == OP_PING:
            writer.write(frame(OP_PONG, data))
            continue
        if opcode == OP_PONG:
            continue
        if opcode == OP_CLOSE:
            return None
        if opcode != OP_CONT:
            kind, parts = opcode, []
        parts.append(data)
        if fin:
            return kind, b"".join(parts)


def frame(opcode, payload):
    n = len(payload)
    if n < 126:
        head = bytes([0x80 | opcode, n])
    elif n < 65536:
        head = bytes([0x80 | opcode, 126]) + struct.pack(">H", n)
    else:
        head = bytes([0x80 | opcode, 127]) + struct.pack(">Q", n)
    return head + payload


# --- The terminal ---

def set_line(fd, rate, data_bits, stop_bits, parity):
    """Raw 8N1 (or as asked) at `rate` on the terminal."""
    iflag, oflag, cflag, lflag, _, _, cc = termios.tcgetattr(fd)
    cflag = termios.CREAD | termios.CLOCAL | (termios.CS7 if data_bits == 7 else termios.CS8)
    if stop_bits == 2:
        cflag |= termios.CSTOPB
    if parity in ("even", "odd"):
        cflag |= termios.PARENB | (termios.PARODD if parity == "odd" else 0)
    cc[termios.VMIN], cc[termios.VTIME] = 1, 0
    speed = SPEEDS[rate]
    termios.tcsetattr(fd, termios.TCSANOW, [0, 0, cflag, 0, speed, speed, cc])


class Bridge:
    def __init__(self, args, events):
        self.args, self.events = args, events
        self.tasim = None
        self.tty = None            # the terminal, open from the client's first open until it goes
        self.client = None         # the writer of the connected client
        self.port_open = False
        self.line = {"rate": None, "break": False, "dataTerminalReady": None, "requestToSend": None}
        self.break_since = None
        self.to_ta = self.from_ta = self.dropped = 0
        self.tail = b""            # the last byte written, so that an "AT" split over two writes is seen
        self.first_at = False
        self.pending = bytearray()  # written by the client, not yet taken by the terminal
        self.last_from_ta = None   # when tasim's last bytes were read, until the client next writes
        self.turnarounds = []      # from tasim's last bytes to the client's next ones, in s
        self.done = asyncio.Event()

    async def start(self):
        self.tasim = await asyncio.create_subprocess_exec(
            self.args.tasim, *self.args.tasim_args, stdout=asyncio.subprocess.PIPE)
        path = (await self.tasim.stdout.readline()).decode().strip()
        if not path.startswith("/dev/"):
            self.events("tasim-exit", status=await self.tasim.wait(), pty=None)
            raise SystemExit(1)
        self.path = path
        self.events("tasim", pty=path, pid=self.tasim.pid)
        asyncio.ensure_future(self.watch_tasim())
        server = await asyncio.start_server(self.serve, "127.0.0.1", self.args.listen)
        self.events("listening", port=server.sockets[0].getsockname()[1])
        return server

    async def watch_tasim(self):
        await self.tasim.stdout.read()
        status = await self.tasim.wait()
        self.events("tasim-exit", status=status)

    # The client: one at a time.
    async def serve(self, reader, writer):
        try:
            if not await handshake(reader, writer):
                return
        except (asyncio.IncompleteReadError, ConnectionError):
            return
        if self.client is not None:
            writer.write(frame(OP_CLOSE, struct.pack(">H", 1013) + b"in use"))
            writer.close()
            return
        self.client = writer
        self.events("connect")
        try:
            while True:
                message = await read_message(reader, writer)
                if message is None:
                    break
                kind, data = message
                if kind == OP_BINARY:
                    self.write_tty(data)
                elif kind == OP_TEXT:
                    self.request(json.loads(data))
        except (asyncio.IncompleteReadError, ConnectionError):
            pass
        finally:
            if self.client is writer:
                self.client_gone("connection closed")
            writer.close()

    def send(self, opcode, payload):
        if self.client is not None:
            self.client.write(frame(opcode, payload))

    def reply(self, **message):
        self.send(OP_TEXT, json.dumps(message).encode())

    def request(self, message):
        op = message.get("op")
        if op == "open":
            rate = message.get("baudRate")
            if rate not in SPEEDS:
                self.events("open-failed", baudRate=rate)
                self.reply(op="failed", why=f"no termios speed for {rate} bit/s")
                return
            if self.tty is None:
                self.tty = os.open(self.path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
                asyncio.get_running_loop().add_reader(self.tty, self.read_tty)
            set_line(self.tty, rate, message.get("dataBits", 8), message.get("stopBits", 1),
                     message.get("parity", "none"))
            termios.tcflush(self.tty, termios.TCIFLUSH)
            self.port_open = True
            self.line["rate"] = rate
            self.events("open", **{k: v for k, v in message.items() if k != "op"})
            self.reply(op="opened")
        elif op == "signals":
            changed = {k: message[k] for k in ("break", "dataTerminalReady", "requestToSend") if k in message}
            self.events("signals", **changed)
            if "break" in changed:
                self.note_break(bool(changed["break"]))
            self.line.update(changed)
            self.reply(op="ok")
        elif op == "ping":  # the WebSocket's round trip alone, for the benchmark
            self.reply(op="pong")
        elif op == "getSignals":
            # A pseudo-terminal has no modem lines: the TA is taken as present and ready.
            self.reply(op="signals", dataCarrierDetect=True, clearToSend=True, ringIndicator=False,
                       dataSetReady=True)
        elif op == "close":
            self.note_break(False)
            self.port_open = False
            self.events("close", to_ta=self.to_ta, from_ta=self.from_ta)
            self.reply(op="closed")
        else:
            self.reply(op="failed", why=f"unknown request {op!r}")

    def note_break(self, on):
        now = time.monotonic()
        if on and self.break_since is None:
            self.break_since = now
            self.events("break", on=True, rate=self.line["rate"])
        elif not on and self.break_since is not None:
            self.events("break", on=False, ms=round((now - self.break_since) * 1000, 3), rate=self.line["rate"])
            self.break_since = None

    def write_tty(self, data):
        if self.tty is None or not self.port_open:
            self.events("write-while-closed", bytes=len(data))
            return
        if not self.first_at and b"AT" in self.tail + data:
            self.first_at = True
            self.events("first-at", rate=self.line["rate"])
        self.tail = data[-1:]
        if self.last_from_ta is not None:
            self.turnarounds.append(time.monotonic() - self.last_from_ta)
            self.last_from_ta = None
        self.to_ta += len(data)
        self.pending += data
        self.flush_tty()

    def flush_tty(self):
        loop = asyncio.get_running_loop()
        try:
            while self.pending:
                n = os.write(self.tty, self.pending)
                del self.pending[:n]
        except BlockingIOError:
            loop.add_writer(self.tty, self.flush_tty)
            return
        except OSError as e:  # tasim gone: nothing takes the bytes any more
            self.events("write-failed", errno=errno.errorcode.get(e.errno, e.errno), bytes=len(self.pending))
            self.pending.clear()
        loop.remove_writer(self.tty)

    def read_tty(self):
        try:
            data = os.read(self.tty, 65536)
        except BlockingIOError:
            return
        except OSError as e:  # EIO: tasim's side of the terminal is closed
            data, why = b"", errno.errorcode.get(e.errno, e.errno)
        else:
            why = "end of file"
        if not data:
            asyncio.get_running_loop().remove_reader(self.tty)
            self.events("hangup", why=why)
            return
        if not self.port_open:
            self.dropped += len(data)
            self.events("dropped", bytes=len(data))
            return
        self.from_ta += len(data)
        self.last_from_ta = time.monotonic()
        self.send(OP_BINARY, data)

    def rx_error(self, name):
        self.events("rx-error", name=name)
        self.reply(op="rx-error", name=name)

    def client_gone(self, why):
        """The client went (the page closed, or the device was pulled): the line as it was left."""
        self.note_break(False)
        self.events("gone", why=why, port_open=self.port_open, to_ta=self.to_ta, from_ta=self.from_ta,
                    dropped=self.dropped, **self.line)
        self.client, self.port_open = None, False
        self.close_tty()

    def close_tty(self):
        if self.tty is not None:
            loop = asyncio.get_running_loop()
            loop.remove_reader(self.tty)
            loop.remove_writer(self.tty)
            os.close(self.tty)
            self.tty = None

    def unplug(self):
        self.events("unplug", port_open=self.port_open)
        writer = self.client
        if writer is None:
            return
        self.client_gone("unplugged")
        writer.transport.abort()  # no close frame: the cable is cut

    def signal_tasim(self, sig):
        if self.tasim.returncode is None:
            self.tasim.send_signal(sig)

    async def commands(self):
        loop = asyncio.get_running_loop()
        reader = asyncio.StreamReader()
        await loop.connect_read_pipe(lambda: asyncio.StreamReaderProtocol(reader), sys.stdin)
        while True:
            words = (await reader.readline()).decode().split()
            if not words or words[0] == "quit":
                break
            if words[0] == "unplug":
                self.unplug()
            elif words[0] == "rx-error" and len(words) == 2 and words[1] in RX_ERRORS:
                self.rx_error(words[1])
            elif words[0] == "stop-tasim":
                self.signal_tasim(signal.SIGTERM)
            elif words[0] == "kill-tasim":
                self.signal_tasim(signal.SIGKILL)
            else:
                self.events("bad-command", line=" ".join(words))
        if self.client is not None:
            self.client_gone("bridge ended")
        self.signal_tasim(signal.SIGTERM)
        await self.tasim.wait()


async def main():
    parser = argparse.ArgumentParser(description="tasim on a pseudo-terminal, over a WebSocket")
    parser.add_argument("--tasim", required=True)
    parser.add_argument("--log")
    parser.add_argument("--listen", type=int, default=0, help="the TCP port (default: a free one)")
    parser.add_argument("tasim_args", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    if args.tasim_args[:1] == ["--"]:
        args.tasim_args = args.tasim_args[1:]
    bridge = Bridge(args, Events(args.log))
    server = await bridge.start()
    await bridge.commands()
    server.close()
    turnarounds = sorted(bridge.turnarounds)
    median = turnarounds[len(turnarounds) // 2] * 1000 if turnarounds else None
    # Those of the packet exchanges: the dialogue's answers come after waits of 150 ms and more.
    short = [x for x in turnarounds if x < 0.02]
    bridge.events("end", to_ta=bridge.to_ta, from_ta=bridge.from_ta, dropped=bridge.dropped,
                  turnarounds=len(turnarounds), turnaround_median_ms=median,
                  short_turnarounds=len(short), short_turnarounds_s=sum(short))


if __name__ == "__main__":
    asyncio.run(main())
