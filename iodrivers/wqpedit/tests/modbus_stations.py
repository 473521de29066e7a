#!/usr/bin/python3
"""Modbus/TCP stations for the Ethernet I/O driver's tests, each on port 502 of its own address.

A station is either a pymodbus server (kind "server": an independent Modbus/TCP implementation with its
own register store) or a raw station (kind "raw") that answers with plain sockets and can misbehave on
request. A line protocol on the control address drives them:

  start HOST server|raw        serve HOST:502 (a stopped station keeps its registers)
  stop HOST                    close the listener and every connection of HOST
  set HOST hr|ir ADDR V...     store registers (holding or input registers)
  get HOST hr|ir ADDR N        -> "V V ..."
  log HOST                     -> "F:START:COUNT ..." of every request served so far (F 16 adds ":V0")
  mode HOST MODE [ARGS]        raw stations: normal | silent | exception CODE | late MS EXTRA |
                               reply HEX (the answer's bytes; the request's transaction id is put in) |
                               pieces MS (the answer in three parts MS apart) |
                               reset | close (the next request is not answered: its connection is reset,
                               closed with SO_LINGER 0, or closed; then the station is normal again)

Every command answers "ok" (or its values) on one line; errors answer "error TEXT".
usage: modbus_stations.py CONTROL_HOST:PORT
"""
import argparse
import asyncio
import logging
import socket
import struct

from pymodbus.datastore import ModbusSequentialDataBlock, ModbusServerContext, ModbusSlaveContext
from pymodbus.server.async_io import ModbusConnectedRequestHandler, ModbusTcpServer

stations = {}


class Station:
    def __init__(self, host):
        self.host = host
        block = lambda: ModbusSequentialDataBlock(0, [0] * 65536)  # noqa: E731
        self.slave = ModbusSlaveContext(di=block(), co=block(), hr=block(), ir=block(), zero_mode=True)
        self.context = ModbusServerContext(slaves=self.slave, single=True)
        self.log = []
        self.mode = ["normal"]
        self.server = None
        self.task = None
        self.raw = None
        self.writers = set()

    def record(self, function, start, count, first=None):
        self.log.append(f"{function}:{start}:{count}" + (f":{first}" if first is not None else ""))


class LoggingHandler(ModbusConnectedRequestHandler):
    def execute(self, request, *addr):
        station = self.server.station
        values = getattr(request, "values", None)
        count = getattr(request, "count", None)
        if request.function_code == 6:
            station.record(6, request.address, 1, request.value)
        else:
            station.record(request.function_code, request.address, count, values[0] if values else None)
        return super().execute(request, *addr)


def answer(station, frame):
    """The normal answer of a raw station to one request frame."""
    tid, unit, function = frame[0:2], frame[6], frame[7]
    start = int.from_bytes(frame[8:10], "big")
    count = int.from_bytes(frame[10:12], "big")
    fx = 4 if function == 4 else 3
    if function in (3, 4):
        station.record(function, start, count)
        values = station.slave.getValues(fx, start, count)
        body = bytes([function, 2 * count]) + b"".join(v.to_bytes(2, "big") for v in values)
    elif function == 16:
        values = [int.from_bytes(frame[13 + 2 * i:15 + 2 * i], "big") for i in range(count)]
        station.record(16, start, count, values[0] if values else None)
        station.slave.setValues(3, start, values)
        body = frame[7:12]
    elif function == 6:
        station.record(6, start, 1, count)
        station.slave.setValues(3, start, [count])
        body = frame[7:12]
    else:
        body = bytes([function | 0x80, 1])
    return tid + b"\0\0" + (len(body) + 1).to_bytes(2, "big") + bytes([unit]) + body


async def raw_connection(station, reader, writer):
    station.writers.add(writer)
    try:
        while True:
            header = await reader.readexactly(7)
            rest = await reader.readexactly(int.from_bytes(header[4:6], "big") - 1)
            frame = header + rest
            mode = station.mode
            if mode[0] in ("reset", "close"):
                station.record(frame[7], int.from_bytes(frame[8:10], "big"), int.from_bytes(frame[10:12], "big"))
                station.mode = ["normal"]
                if mode[0] == "reset":
                    writer.get_extra_info("socket").setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                                                               struct.pack("ii", 1, 0))
                    writer.transport.abort()
                return
            if mode[0] == "silent":
                station.record(frame[7], int.from_bytes(frame[8:10], "big"), int.from_bytes(frame[10:12], "big"))
                continue
            if mode[0] == "exception":
                station.record(frame[7], int.from_bytes(frame[8:10], "big"), int.from_bytes(frame[10:12], "big"))
                out = frame[0:2] + b"\0\0\0\3" + bytes([frame[6], frame[7] | 0x80, int(mode[1])])
            elif mode[0] == "reply":
                station.record(frame[7], int.from_bytes(frame[8:10], "big"), int.from_bytes(frame[10:12], "big"))
                out = frame[0:2] + bytes.fromhex(mode[1])[2:]
            else:
                out = answer(station, frame)
            if mode[0] == "late":
                await asyncio.sleep(int(mode[1]) / 1000)
                out += bytes(int(mode[2]))
            if mode[0] == "pieces":
                for part in (out[:3], out[3:8], out[8:]):
                    writer.write(part)
                    await writer.drain()
                    await asyncio.sleep(int(mode[1]) / 1000)
                continue
            writer.write(out)
            await writer.drain()
    except (asyncio.IncompleteReadError, ConnectionError):
        pass
    finally:
        station.writers.discard(writer)
        writer.close()


async def start(host, kind):
    station = stations.setdefault(host, Station(host))
    await stop(host)
    if kind == "raw":
        station.raw = await asyncio.start_server(lambda r, w: raw_connection(station, r, w), host, 502,
                                                 reuse_address=True)
        return
    server = ModbusTcpServer(station.context, address=(host, 502), handler=LoggingHandler,
                             allow_reuse_address=True)
    server.station = station
    station.server = server
    station.task = asyncio.ensure_future(server.serve_forever())
    await asyncio.wait_for(server.serving, 5)


async def stop(host):
    station = stations.get(host)
    if station is None:
        return
    if station.server is not None:
        server = station.server
        station.server = None
        for handler in list(server.active_connections.values()):
            handler.transport.close()
        await server.server_close()
        station.task.cancel()
    if station.raw is not None:
        station.raw.close()
        for writer in list(station.writers):
            writer.close()
        station.raw = None


async def command(line):
    words = line.split()
    op, host = words[0], words[1]
    if op == "start":
        await start(host, words[2])
        return "ok"
    if op == "stop":
        await stop(host)
        return "ok"
    station = stations[host]
    if op == "set":
        station.slave.setValues(3 if words[2] == "hr" else 4, int(words[3], 0), [int(v, 0) for v in words[4:]])
        return "ok"
    if op == "get":
        return " ".join(str(v) for v in station.slave.getValues(3 if words[2] == "hr" else 4, int(words[3], 0),
                                                                  int(words[4])))
    if op == "log":
        return " ".join(station.log)
    if op == "mode":
        station.mode = words[2:]
        return "ok"
    return "error unknown command " + op


async def control(reader, writer):
    while True:
        line = await reader.readline()
        if not line:
            break
        try:
            reply = await command(line.decode())
        except Exception as e:  # noqa: BLE001 - every failure goes back to the test
            reply = f"error {type(e).__name__}: {e}"
        writer.write((reply + "\n").encode())
        await writer.drain()
    writer.close()


async def main(host, port):
    server = await asyncio.start_server(control, host, port, reuse_address=True)
    async with server:
        await server.serve_forever()


def control_address(text):
    host, _, port = text.rpartition(":")
    if not host or not port.isdigit():
        raise argparse.ArgumentTypeError("not HOST:PORT: " + repr(text))
    return host, int(port)


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("control", metavar="CONTROL_HOST:PORT", type=control_address)
    control_host, control_port = parser.parse_args().control
    # The server's own log reports every connection that a test closes.
    logging.disable(logging.CRITICAL)
    asyncio.run(main(control_host, control_port))
