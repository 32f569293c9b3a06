#!/usr/bin/python3
# A Modbus TCP client of pymodbus for the gateway tests: runs the requests given as JSON and
# prints one JSON result per request, as pymodbus understood the answer.
#   gateway_client.py PORT '[["holding", unit, address, count], ...]' [SOURCE_ADDRESS]
# Kinds: coils, inputs, holding, input_registers (reads); write (function 6, value),
# write_multiple (function 16, list of values), coil (function 5, 0 or 1).
#   gateway_client.py PORT until '[unit, address, count, code, seconds]'
# reads the holding registers again and again until the answer is exception `code`; prints the
# seconds that took, or that it did not come.
#   gateway_client.py PORT garbage
# sends a line of text, which is no Modbus request, and prints whether the server hung up.
import json
import socket
import sys
import time

from pymodbus.client import ModbusTcpClient
from pymodbus.pdu import ExceptionResponse

port = int(sys.argv[1])
if sys.argv[2] == "garbage":
    raw = socket.create_connection(("127.0.0.1", port), timeout=10)
    raw.sendall(b"GET / HTTP/1.0\r\nHost: collector\r\n\r\n")
    try:
        closed = raw.recv(100) == b""
    except socket.timeout:
        closed = False
    print(json.dumps({"closed": closed}))
    sys.exit(0)
if sys.argv[2] == "until":
    unit, address, count, code, seconds = json.loads(sys.argv[3])
    client = ModbusTcpClient("127.0.0.1", port=port, timeout=5, retries=0)
    client.connect()
    start = time.monotonic()
    while time.monotonic() - start < seconds:
        answer = client.read_holding_registers(address, count, slave=unit)
        if isinstance(answer, ExceptionResponse) and answer.exception_code == code:
            print(json.dumps({"elapsed": time.monotonic() - start}))
            sys.exit(0)
        time.sleep(0.02)
    print(json.dumps({"timeout": True}))
    sys.exit(0)
requests = json.loads(sys.argv[2])
source = (sys.argv[3], 0) if len(sys.argv) > 3 else None
client = ModbusTcpClient("127.0.0.1", port=port, source_address=source, timeout=5, retries=0)
if not client.connect():
    print(json.dumps([{"error": "no connection"}] * len(requests)))
    sys.exit(0)
reads = {
    "coils": client.read_coils,
    "inputs": client.read_discrete_inputs,
    "holding": client.read_holding_registers,
    "input_registers": client.read_input_registers,
}
results = []
for kind, unit, address, value in requests:
    try:
        if kind == "write":
            answer = client.write_register(address, value, slave=unit)
        elif kind == "write_multiple":
            answer = client.write_registers(address, value, slave=unit)
        elif kind == "coil":
            answer = client.write_coil(address, bool(value), slave=unit)
        else:
            answer = reads[kind](address, value, slave=unit)
    except Exception as failure:  # a closed connection, a timeout
        results.append({"error": str(failure)})
        continue
    if isinstance(answer, ExceptionResponse):
        results.append({"exception": answer.exception_code})
    elif answer.isError():
        results.append({"error": str(answer)})
    elif kind in ("coils", "inputs"):
        results.append({"values": [int(bit) for bit in answer.bits[:value]]})
    elif kind in ("write", "write_multiple", "coil"):
        results.append({"ok": True})
    else:
        results.append({"values": answer.registers})
client.close()
print(json.dumps(results))
