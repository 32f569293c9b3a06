#!/usr/bin/python3
# The load of gateway_bench: CLIENTS pymodbus clients, each reading the weight and one record row
# RATE times a second for SECONDS seconds on its own connection. Prints one JSON object: answers
# per client, exceptions, and the answer times (median, 99th percentile, maximum, in ms).
#   gateway_load.py PORT CLIENTS RATE SECONDS
import json
import sys
import threading
import time

from pymodbus.client import ModbusTcpClient
from pymodbus.pdu import ExceptionResponse

port, clients, rate, seconds = (int(a) for a in sys.argv[1:5])
answers = [0] * clients
exceptions = [0] * clients
times = []
lock = threading.Lock()


def run(index):
    client = ModbusTcpClient("127.0.0.1", port=port, timeout=5, retries=0)
    client.connect()
    own = []
    start = time.monotonic()
    n = 0
    while time.monotonic() - start < seconds:
        due = start + n / rate
        if due > time.monotonic():
            time.sleep(due - time.monotonic())
        asked = time.monotonic()
        if n % 2:
            answer = client.read_holding_registers(330 + 6 * (n % 16), 6, slave=1)
        else:
            answer = client.read_holding_registers(0, 2, slave=1)
        own.append((time.monotonic() - asked) * 1000)
        if isinstance(answer, ExceptionResponse) or answer.isError():
            exceptions[index] += 1
        else:
            answers[index] += 1
        n += 1
    client.close()
    with lock:
        times.extend(own)


threads = [threading.Thread(target=run, args=(i,)) for i in range(clients)]
for t in threads:
    t.start()
for t in threads:
    t.join()
times.sort()
print(json.dumps({
    "answers": answers,
    "exceptions": sum(exceptions),
    "median_ms": times[len(times) // 2] if times else 0,
    "p99_ms": times[int(len(times) * 0.99)] if times else 0,
    "max_ms": times[-1] if times else 0,
}))
