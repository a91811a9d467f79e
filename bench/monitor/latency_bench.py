#!/usr/bin/env python3
"""How soon a frame is at a subscriber, what each frame costs, and how often an
idle monitor wakes, through a private mosquitto on 127.0.0.1.

  latency_bench.py BIN_DIR [--baseline BIN_DIR] [--seconds S]

For each build (BIN_DIR, then the baseline's when given, in the same run):
  - 50 sensors x 50 Hz and 500 x 20 Hz at QoS 1, one simulator process serving
    them all: latency from the frame's own "time" (its reply's arrival, in ms)
    to a subscriber in this script, p50 / p99 (target p99 <= 5 ms); the
    monitor's CPU per frame against kld7q stream --json at the same rate, one
    process a sensor on up to 50 of them (target <= 1.5 x); peak memory.
  - Idle: 50 sensors all offline, and one sensor at 1 Hz: the monitor's wakes
    per second (context switches of all its threads).
The frame's time has whole milliseconds, so a latency reads up to 1 ms high.
The subscriber is kld7q-bench-subscriber of BIN_DIR (the Python one below when
that is not built: it saturates a core near 35,000 frames a second).
"""
import argparse
import datetime
import os
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_subscriber import BenchSubscriber, subscriber_path  # noqa: E402
from monitor_bench import Broker, cpu_seconds, free_port, peak_memory_mb  # noqa: E402

LATENCY_P99_TARGET_MS = 5.0
CPU_RATIO_TARGET = 1.5
LOADS = ((50, 50), (500, 20))  # sensors, Hz
IDLE = True
WARM_UP_S = 3.0
STREAM_SENSORS = 50
SUBSCRIBER_BIN = None  # where kld7q-bench-subscriber is, None: the Python subscriber


class Subscriber(threading.Thread):
    """MQTT 3.1.1 at QoS 0 on PREFIX/+/frame: arrival minus the frame's time."""

    def __init__(self, port, topic):
        super().__init__(daemon=True)
        self.sock = socket.create_connection(("127.0.0.1", port))
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        client = b"latency-bench-subscriber"
        var = b"\x00\x04MQTT\x04\x02\x00\x3c"
        body = var + struct.pack("!H", len(client)) + client
        self.sock.sendall(b"\x10" + self.length(len(body)) + body)
        t = topic.encode()
        body = b"\x00\x01" + struct.pack("!H", len(t)) + t + b"\x00"
        self.sock.sendall(b"\x82" + self.length(len(body)) + body)
        self.lock = threading.Lock()
        self.latencies = []  # ms
        self.counting = False
        self.frames = 0
        self.start()

    @staticmethod
    def length(n):
        out = bytearray()
        while True:
            byte, n = n % 128, n // 128
            out.append(byte | (0x80 if n else 0))
            if not n:
                return bytes(out)

    def run(self):
        buf = b""
        while True:
            try:
                data = self.sock.recv(1 << 20)
            except OSError:
                return
            now = time.time()
            if not data:
                return
            buf += data
            at = 0
            while True:
                if len(buf) - at < 2:
                    break
                kind = buf[at]
                n, mult, i = 0, 1, at + 1
                while i < len(buf) and buf[i] & 0x80:
                    n += (buf[i] & 0x7F) * mult
                    mult *= 128
                    i += 1
                if i >= len(buf):
                    break
                n += buf[i] * mult
                i += 1
                if len(buf) - i < n:
                    break
                if kind >> 4 == 3:
                    tlen = struct.unpack_from("!H", buf, i)[0]
                    qos = (kind >> 1) & 3
                    payload = buf[i + 2 + tlen + (2 if qos else 0):i + n]
                    self.take(now, payload)
                at = i + n
            buf = buf[at:]

    def take(self, now, payload):
        # {"time":"2026-12-31T20:39:18.123+00:00","seq":...
        start = payload.find(b'"time":"')
        if start < 0:
            return
        end = payload.find(b'"', start + 8)
        try:
            sent = datetime.datetime.fromisoformat(payload[start + 8:end].decode()).timestamp()
        except ValueError:
            return
        with self.lock:
            if self.counting:
                self.frames += 1
                self.latencies.append((now - sent) * 1000.0)

    def window(self, on):
        with self.lock:
            self.counting = on

    def close(self):
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()


class Sim:
    """One simulator process serving count sensors on TCP."""

    def __init__(self, bin_dir, count):
        self.proc = subprocess.Popen([os.path.join(bin_dir, "kld7q-sim"), "--tcp-port", "0",
                                      "--sensors", str(count)],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True)
        self.ports = []
        for line in self.proc.stdout:
            if line.startswith("TCP "):
                self.ports.append(int(line.rsplit(":", 1)[1]))
            if line.startswith("READY"):
                break
        if len(self.ports) != count:
            sys.exit("kld7q-sim did not start")

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


def targets_file(path, ports):
    with open(path, "w") as f:
        for i, port in enumerate(ports):
            f.write(f"s{i:03d} = 127.0.0.1:{port}\n")
    return path


def percentile(values, p):
    if not values:
        return float("nan")
    values = sorted(values)
    return values[min(len(values) - 1, int(len(values) * p / 100.0))]


def context_switches(pid):
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/status") as f:
                for line in f:
                    if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


def start_monitor(bin_dir, work, targets, rate, broker):
    log = open(os.path.join(work, "monitor.log"), "a")
    return subprocess.Popen([os.path.join(bin_dir, "kld7q"), "monitor", "--targets", targets,
                             "--rate", str(rate), "--mqtt", f"mqtt://127.0.0.1:{broker.port}",
                             "--topic-prefix", "bench", "--client-id", "latency-bench",
                             "--qos", "1"],
                            stdout=subprocess.DEVNULL, stderr=log)


def stop(proc):
    proc.send_signal(signal.SIGTERM)
    try:
        return proc.wait(timeout=60)
    except subprocess.TimeoutExpired:
        proc.kill()
        return proc.wait()


class Counted:
    """kld7q-bench-subscriber at QoS 0 as the Python subscriber's stand-in."""

    def __init__(self, port, topic):
        self.sub = BenchSubscriber(SUBSCRIBER_BIN, port, [topic], qos=0,
                                   client_id="latency-bench-subscriber")
        self.figures = {}

    def window(self, on):
        if on:
            self.sub.open()
        else:
            self.figures = self.sub.close()

    def close(self):
        self.sub.stop()

    def take(self):
        """p50, p99 (ms) and frames of the window."""
        r = self.figures
        return r.get("p50_ms", float("nan")), r.get("p99_ms", float("nan")), r.get("frames", 0)


def monitor_run(bin_dir, work, sim, rate, seconds):
    broker = Broker(work)
    broker.start()
    sub = (Counted if SUBSCRIBER_BIN else Subscriber)(broker.port, "bench/+/frame")
    try:
        targets = targets_file(os.path.join(work, "line.txt"), sim.ports)
        mon = start_monitor(bin_dir, work, targets, rate, broker)
        time.sleep(WARM_UP_S + len(sim.ports) / 200.0)
        cpu0, t0 = cpu_seconds(mon.pid), time.time()
        sub.window(True)
        time.sleep(seconds)
        sub.window(False)
        cpu = cpu_seconds(mon.pid) - cpu0
        elapsed = time.time() - t0
        memory = peak_memory_mb(mon.pid)
        status = stop(mon)
    finally:
        sub.close()
        broker.stop()
    if isinstance(sub, Counted):
        p50, p99, frames = sub.take()
    else:
        with sub.lock:
            lat, frames = list(sub.latencies), sub.frames
        p50, p99 = percentile(lat, 50), percentile(lat, 99)
    return {"p50": p50, "p99": p99, "frames": frames,
            "cpu_per_frame_us": 1e6 * cpu / frames if frames else float("nan"),
            "cpu_percent": 100.0 * cpu / elapsed, "memory": memory, "status": status,
            "expected": len(sim.ports) * rate * seconds}


def stream_run(bin_dir, sim, rate, seconds):
    """kld7q stream --json at the same rate, one process a sensor on up to
    STREAM_SENSORS of them (stream takes one sensor for JSON): CPU per frame."""
    procs, counts = [], []
    for port in sim.ports[:STREAM_SENSORS]:
        proc = subprocess.Popen([os.path.join(bin_dir, "kld7q"), "--tcp", f"127.0.0.1:{port}",
                                 "stream", "--seconds", "100000", "--rate", str(rate), "--json"],
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        procs.append(proc)
        counts.append([0])
    counting = [False]

    def count(proc, lines):
        for chunk in iter(lambda: proc.stdout.read1(1 << 16), b""):
            if counting[0]:
                lines[0] += chunk.count(b"\n")

    readers = [threading.Thread(target=count, args=(p, c), daemon=True)
               for p, c in zip(procs, counts)]
    for reader in readers:
        reader.start()
    time.sleep(WARM_UP_S)
    cpu0 = sum(cpu_seconds(p.pid) for p in procs)
    counting[0] = True
    time.sleep(seconds)
    counting[0] = False
    cpu = sum(cpu_seconds(p.pid) for p in procs) - cpu0
    for proc in procs:
        proc.send_signal(signal.SIGINT)
    for proc in procs:
        try:
            proc.wait(timeout=60)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
    for reader in readers:
        reader.join(timeout=10)
    frames = sum(c[0] for c in counts)
    return 1e6 * cpu / frames if frames else float("nan")


def idle_run(bin_dir, work, ports, rate, seconds):
    """Wakes per second of a monitor on ports (closed ones: all offline)."""
    broker = Broker(work)
    broker.start()
    try:
        targets = targets_file(os.path.join(work, "idle.txt"), ports)
        mon = start_monitor(bin_dir, work, targets, rate, broker)
        time.sleep(WARM_UP_S + 2)  # past the first retries' quick doubling
        c0, t0 = context_switches(mon.pid), time.time()
        time.sleep(seconds)
        wakes = (context_switches(mon.pid) - c0) / (time.time() - t0)
        threads = len(os.listdir(f"/proc/{mon.pid}/task"))
        stop(mon)
    finally:
        broker.stop()
    return wakes, threads


def one_build(name, bin_dir, work, seconds):
    figures = {}
    for sensors, rate in LOADS:
        sim = Sim(bin_dir, sensors)
        try:
            run_dir = os.path.join(work, f"{name}-{sensors}x{rate}")
            os.mkdir(run_dir)
            r = monitor_run(bin_dir, run_dir, sim, rate, seconds)
            r["stream_us"] = stream_run(bin_dir, sim, rate, seconds)
        finally:
            sim.stop()
        figures[(sensors, rate)] = r
    if not IDLE:
        return figures
    idle_dir = os.path.join(work, f"{name}-idle")
    os.mkdir(idle_dir)
    # Distinct ports: two targets on one port are refused, and the monitor would not run.
    closed = set()
    while len(closed) < 50:
        closed.add(free_port())
    figures["offline"] = idle_run(bin_dir, idle_dir, sorted(closed), 1, seconds)
    sim = Sim(bin_dir, 1)
    try:
        figures["1 Hz"] = idle_run(bin_dir, idle_dir, sim.ports, 1, seconds)
    finally:
        sim.stop()
    return figures


def report(name, figures):
    ok = True
    for sensors, rate in LOADS:
        r = figures[(sensors, rate)]
        ratio = r["cpu_per_frame_us"] / r["stream_us"] if r["stream_us"] > 0 else float("nan")
        good = (r["p99"] <= LATENCY_P99_TARGET_MS and ratio <= CPU_RATIO_TARGET and
                r["status"] == 0)
        ok &= good
        print(f"{name}: {sensors} sensors x {rate} Hz, QoS 1: {r['frames']} frames "
              f"(~{r['expected']:.0f} asked); latency p50 {r['p50']:.2f} ms, p99 {r['p99']:.2f} ms "
              f"(<= {LATENCY_P99_TARGET_MS:g}); CPU {r['cpu_percent']:.1f} % of a core, "
              f"{r['cpu_per_frame_us']:.1f} us a frame against kld7q stream's "
              f"{r['stream_us']:.1f} us, {ratio:.2f} x (<= {CPU_RATIO_TARGET:g}); peak memory "
              f"{r['memory']:.1f} MB; exit {r['status']}: {'ok' if good else 'FAIL'}", flush=True)
    for label, what in (("offline", "50 sensors all offline"), ("1 Hz", "one sensor at 1 Hz")):
        if label not in figures:
            continue
        wakes, threads = figures[label]
        print(f"{name}: idle, {what}: {wakes:.1f} wakes a second over {threads} threads",
              flush=True)
    return ok


def main():
    global LOADS, IDLE, SUBSCRIBER_BIN
    ap = argparse.ArgumentParser()
    ap.add_argument("bin_dir")
    ap.add_argument("--baseline", help="another build's bin directory, measured in the same run")
    ap.add_argument("--seconds", type=float, default=10)
    ap.add_argument("--loads", default=",".join(f"{n}x{hz}" for n, hz in LOADS),
                    help="SENSORSxHZ,... (default %(default)s)")
    ap.add_argument("--no-idle", action="store_true", help="skip the idle runs")
    a = ap.parse_args()
    LOADS = tuple(tuple(int(x) for x in load.split("x")) for load in a.loads.split(","))
    IDLE = not a.no_idle
    if os.access(subscriber_path(a.bin_dir), os.X_OK):
        SUBSCRIBER_BIN = a.bin_dir
    builds = [("this build", a.bin_dir)] + ([("baseline", a.baseline)] if a.baseline else [])
    results = []
    with tempfile.TemporaryDirectory() as work:
        for name, bin_dir in builds:
            results.append((name, one_build(name.split()[0], bin_dir, work, a.seconds)))
    ok = True
    for name, figures in results:
        good = report(name, figures)
        ok &= good if name == "this build" else True
    print(f"machine load: {os.getloadavg()[0]:.2f} (1-minute average) on {os.cpu_count()} CPUs",
          flush=True)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
