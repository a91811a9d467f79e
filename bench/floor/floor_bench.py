#!/usr/bin/env python3
"""The floor of poll and publish against the monitor, on the same sensors.

  floor_bench.py BIN_DIR [--sensors N] [--rate HZ] [--seconds S] [--threads N] [--sims N]

On simulated sensors (kld7q-sim over TCP) and a private mosquitto on 127.0.0.1:
  (a) kld7q-floor exchange: the measurement exchanges alone, on one thread and
      on --threads threads, at sensors x rate;
  (b) kld7q-floor publish: one client publishing sensors x rate 160-byte
      messages a second to as many topics, QoS 1 and QoS 0 with
      max_inflight_messages 1000 in the broker, QoS 1 with its default; by
      libmosquitto on its own poll loop (as the monitor; QoS 1 also with
      TCP_CORK around each pass's writes), then by a bare MQTT writer (a send
      for all that is due, a recv for all that came);
  (c) kld7q stream over TCP on one sensor as fast as it answers;
  (d) kld7q monitor on all the sensors at QoS 1 (the broker of (b) with
      max_inflight_messages 1000), frames counted by the broker ($SYS, each
      second): no subscriber in (b) or (d), the broker's work the same.
Each with its CPU per frame; (a) + (b) at QoS 1 is the floor of "poll and
publish" (with libmosquitto, and with the bare writer), the monitor's figure a
ratio to each. The simulators' and mosquitto's
CPU are printed beside, so a reader sees they are not the limit.
"""
import argparse
import json
import math
import os
import random
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "monitor"))
from latency_bench import Subscriber, start_monitor, stop, targets_file  # noqa: E402
from monitor_bench import Broker, cpu_seconds, peak_memory_mb  # noqa: E402

WARM_UP_S = 1.0       # kld7q-floor's own, before its window
STREAM_WARM_UP_S = 2.0
STEADY = 0.05         # the monitor is measured once a second brings the frames asked, within this
START_UP_LIMIT_S = 60.0


class Sims:
    """count kld7q-sim processes serving the sensors between them, each on a block
    of consecutive ports below the kernel's ephemeral range: a program elsewhere on
    the machine still retrying the ports of its own simulators, long gone, cannot
    reach these and take a sensor from the bench."""

    BASES = range(10000, 32000)

    def __init__(self, bin_dir, sensors, count):
        self.procs, self.ports = [], []
        share = [sensors // count + (1 if i < sensors % count else 0) for i in range(count)]
        for n in share:
            for _ in range(20):
                base = random.choice(self.BASES[:len(self.BASES) - n])
                p = subprocess.Popen([os.path.join(bin_dir, "kld7q-sim"), "--tcp-port",
                                      str(base), "--sensors", str(n)],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True)
                ports = []
                for line in p.stdout:
                    if line.startswith("TCP "):
                        ports.append(int(line.rsplit(":", 1)[1]))
                    if line.startswith("READY"):
                        break
                if len(ports) == n:
                    break
                p.kill()  # a port of the block was taken: another block
                p.wait()
            else:
                self.stop()
                sys.exit("kld7q-sim did not start")
            self.procs.append(p)
            self.ports += ports

    def cpu(self):
        return sum(cpu_seconds(p.pid) for p in self.procs)

    def stop(self):
        for p in self.procs:
            p.terminate()
        for p in self.procs:
            p.wait()


class Received(Subscriber):
    """The broker's count of PUBLISH packets received, as it says each second
    (sys_interval 1): the monitor's frames counted without a subscriber the
    broker would have to serve, as in (b)."""

    TOPIC = "$SYS/broker/publish/messages/received"

    def __init__(self, port):
        self.samples = []  # (arrival, count)
        super().__init__(port, self.TOPIC)

    def take(self, now, payload):
        try:
            count = int(payload)
        except ValueError:
            return
        with self.lock:
            self.samples.append((now, count))

    def next_after(self, index, limit_s=5.0):
        """The sample after index, waited for; None when none comes."""
        until = time.time() + limit_s
        while time.time() < until:
            with self.lock:
                if len(self.samples) > index + 1:
                    return index + 1, self.samples[index + 1]
            time.sleep(0.01)
        return None


class Meter:
    """CPU of some processes over a stretch of wall time, in % of a core."""

    def __init__(self, read):
        self.read = read
        self.cpu, self.at = read(), time.time()

    def percent(self):
        return 100.0 * (self.read() - self.cpu) / (time.time() - self.at)


def broker(work, name, inflight):
    directory = os.path.join(work, name)
    os.mkdir(directory)
    b = Broker(directory)
    if inflight:
        with open(b.conf, "a") as f:
            f.write(f"max_inflight_messages {inflight}\n")
    with open(b.conf, "a") as f:
        f.write("sys_interval 1\n")  # the monitor's frames counted by the broker
    b.start()
    return b


def short(achieved, asked):
    """A note when a run fell short of the asked rate."""
    return (f" (SHORT by {100 * (1 - achieved / asked):.0f} %)"
            if achieved < (1 - STEADY) * asked else "")


def failed(figures):
    return f" (FAILED, exit {figures['status']})" if figures["status"] else ""


def floor_run(bin_dir, mode, args, sims=None, brokers=()):
    """kld7q-floor MODE ARGS --json: its figures, and the simulators' and the
    brokers' CPU over the whole run (connecting and warming up included)."""
    meters = ([Meter(sims.cpu)] if sims else []) + [Meter(lambda b=b: cpu_seconds(b.proc.pid))
                                                    for b in brokers]
    done = subprocess.run([os.path.join(bin_dir, "kld7q-floor"), mode, *map(str, args), "--json"],
                          stdout=subprocess.PIPE, text=True)
    try:
        figures = json.loads(done.stdout)
    except ValueError:
        sys.exit(f"kld7q-floor {mode} failed (exit {done.returncode})")
    # Figures with a fault (a connection lost for good, say) are shown, the run failed.
    figures["status"] = done.returncode
    figures["others"] = [m.percent() for m in meters]
    return figures


def stream_run(bin_dir, port, seconds):
    """kld7q stream --json over TCP on one sensor, as fast as it answers."""
    proc = subprocess.Popen([os.path.join(bin_dir, "kld7q"), "--tcp", f"127.0.0.1:{port}",
                             "stream", "--seconds", "100000", "--json"],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    lines = [0]

    def count():
        for chunk in iter(lambda: proc.stdout.read1(1 << 16), b""):
            lines[0] += chunk.count(b"\n")

    reader = threading.Thread(target=count, daemon=True)
    reader.start()
    try:
        time.sleep(STREAM_WARM_UP_S)
        n0, cpu0, t0 = lines[0], cpu_seconds(proc.pid), time.time()
        time.sleep(seconds)
        frames, cpu, elapsed = lines[0] - n0, cpu_seconds(proc.pid) - cpu0, time.time() - t0
    finally:
        stop(proc)
        reader.join(timeout=10)
    return {"frames_per_s": frames / elapsed, "cpu_percent": 100.0 * cpu / elapsed,
            "us": 1e6 * cpu / frames if frames else math.nan}


def monitor_run(bin_dir, work, sims, b, rate, seconds):
    """kld7q monitor --qos 1 on every sensor: measured once it runs steady."""
    received = Received(b.port)
    asked = len(sims.ports) * rate
    mon = None
    try:
        mon = start_monitor(bin_dir, work, targets_file(os.path.join(work, "line.txt"), sims.ports),
                            rate, b)
        # Steady: two seconds in a row each bring the asked frames within 5 %, no
        # backlog of the start-up still coming.
        started, steady_at, steady = time.time(), None, 0
        at = received.next_after(-1)
        while at and steady < 2 and time.time() - started < START_UP_LIMIT_S:
            following = received.next_after(at[0])
            if not following:
                break
            (t0, n0), (t1, n1) = at[1], following[1]
            if abs((n1 - n0) / (t1 - t0) - asked) <= STEADY * asked:
                steady += 1
                steady_at = steady_at or t0 - started
            else:
                steady, steady_at = 0, None
            at = following
        if mon.poll() is not None or not at:
            sys.exit(f"kld7q monitor ended early, or the broker said nothing (exit {mon.poll()})")
        meters = [Meter(lambda: cpu_seconds(mon.pid)), Meter(sims.cpu),
                  Meter(lambda: cpu_seconds(b.proc.pid))]
        first = at
        while at and at[1][0] - first[1][0] < seconds - 0.5:
            at = received.next_after(at[0])
        if not at:
            sys.exit("the broker stopped saying what it received")
        cpu, sim_cpu, broker_cpu = (m.percent() for m in meters)
        frames_per_s = (at[1][1] - first[1][1]) / (at[1][0] - first[1][0])
        memory = peak_memory_mb(mon.pid)
        threads = len(os.listdir(f"/proc/{mon.pid}/task"))
        status = stop(mon)
    finally:
        received.close()
        if mon and mon.poll() is None:  # left by a failure or Ctrl-C
            stop(mon)
    if status != 0:
        with open(os.path.join(work, "monitor.log"), errors="replace") as f:
            print("kld7q monitor's last lines:\n  " + "  ".join(f.readlines()[-5:]), end="",
                  flush=True)
    return {"frames_per_s": frames_per_s, "cpu_percent": cpu,
            "us": 1e4 * cpu / frames_per_s if frames_per_s else math.nan, "steady_at": steady_at,
            "memory": memory, "threads": threads, "status": status, "sims": sim_cpu,
            "broker": broker_cpu}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("bin_dir")
    ap.add_argument("--sensors", type=int, default=2000)
    ap.add_argument("--rate", type=float, default=20)
    ap.add_argument("--seconds", type=float, default=10)
    ap.add_argument("--threads", type=int, default=4, help="the exchange's threaded variant")
    ap.add_argument("--sims", type=int, default=1, help="simulator processes (default 1)")
    a = ap.parse_args()
    if a.sensors < 1 or a.rate <= 0 or a.seconds <= 0 or a.threads < 1 or a.sims < 1:
        sys.exit("--sensors, --rate, --seconds, --threads and --sims are positive")
    bin_dir, asked = a.bin_dir, a.sensors * a.rate
    out = []

    def say(line):
        print(line, flush=True)
        out.append(line)

    say(f"floor: {a.sensors} sensors x {a.rate:g} Hz = {asked:.0f} frames/s asked, "
        f"{a.seconds:g} s windows, {a.sims} simulator process(es), private mosquitto; "
        f"machine load {os.getloadavg()[0]:.2f} (1-minute average) on {os.cpu_count()} CPUs")
    with tempfile.TemporaryDirectory() as work:
        sims = Sims(bin_dir, a.sensors, a.sims)
        b1000 = bdefault = None
        try:
            targets = targets_file(os.path.join(work, "targets.txt"), sims.ports)
            exchange = {}
            for threads in sorted({1, a.threads}):
                r = floor_run(bin_dir, "exchange",
                              ["--targets", targets, "--rate", a.rate, "--seconds", a.seconds,
                               "--threads", threads, "--warm-up", WARM_UP_S], sims=sims)
                exchange[threads] = r
                plural = "s" if threads > 1 else ""
                say(f"(a) exchange alone, {threads} thread{plural}: "
                    f"{r['exchanges_per_s']:.0f} exchanges/s"
                    f"{short(r['exchanges_per_s'], asked)}, {r['skipped']} requests skipped "
                    f"(reply late); CPU {r['cpu_percent']:.1f} % of a core (system "
                    f"{r['system_percent']:.1f} %, busiest thread "
                    f"{r['busiest_thread_percent']:.1f} %) = {r['us_per_exchange']:.2f} us a "
                    f"frame; round trip p50 {r['round_trip_p50_us']:.0f} us, p99 "
                    f"{r['round_trip_p99_us']:.0f} us; "
                    f"{r['reopened']} connections reopened, {r['closed']} lost; "
                    f"simulators {r['others'][0]:.0f} % meanwhile{failed(r)}")

            b1000 = broker(work, "broker-1000", 1000)
            bdefault = broker(work, "broker-default", None)
            publish = {}
            runs = [(client, inflight, b, qos)
                    for client in ("libmosquitto", "the bare writer")
                    for inflight, b, qos in (("max_inflight_messages 1000", b1000, 1),
                                             ("max_inflight_messages 1000", b1000, 0),
                                             ("the broker's default", bdefault, 1))]
            # The cheapest change to a libmosquitto design: its writes of a pass corked.
            runs.insert(3, ("libmosquitto, TCP_CORK", "max_inflight_messages 1000", b1000, 1))
            options = {"libmosquitto": [], "libmosquitto, TCP_CORK": ["--cork"],
                       "the bare writer": ["--client", "bare"]}
            for client, inflight, b, qos in runs:
                r = floor_run(bin_dir, "publish",
                              [*options[client], "--broker", f"127.0.0.1:{b.port}",
                               "--rate", asked, "--seconds", a.seconds, "--qos", qos,
                               "--payload-bytes", 160, "--topics", a.sensors,
                               "--warm-up", WARM_UP_S], brokers=[b])
                publish[(client, qos, b is b1000)] = r
                say(f"(b) publish alone, {client}, QoS {qos}, {inflight} (receive maximum "
                    f"{r['receive_maximum']}): {r['messages_per_s']:.0f} msgs/s "
                    f"{'acknowledged' if qos else 'written'}"
                    f"{short(r['messages_per_s'], asked)}, at most "
                    f"{r['outstanding_peak']} outstanding; CPU {r['cpu_percent']:.1f} % of a "
                    f"core = {r['us_per_message']:.2f} us a message; mosquitto "
                    f"{r['others'][0]:.0f} % meanwhile{failed(r)}")
            bdefault.stop()
            bdefault = None

            s = stream_run(bin_dir, sims.ports[0], a.seconds)
            say(f"(c) kld7q stream over TCP, one sensor as fast as it answers: "
                f"{s['frames_per_s']:.0f} frames/s, CPU {s['cpu_percent']:.1f} % of a core = "
                f"{s['us']:.2f} us a frame")

            run_dir = os.path.join(work, "monitor")
            os.mkdir(run_dir)
            m = monitor_run(bin_dir, run_dir, sims, b1000, a.rate, a.seconds)
            steady = (f"{m['steady_at']:.1f} s" if m["steady_at"] is not None
                      else "never (measured anyway)")
            say(f"(d) kld7q monitor, QoS 1, broker with max_inflight_messages 1000: "
                f"{m['frames_per_s']:.0f} frames/s received by the broker ({asked:.0f} "
                f"asked){short(m['frames_per_s'], asked)}, steady after {steady}; CPU "
                f"{m['cpu_percent']:.1f} % of a core = {m['us']:.2f} us a frame; peak memory "
                f"{m['memory']:.0f} MB, {m['threads']} threads, exit {m['status']}; "
                f"simulators {m['sims']:.0f} %, mosquitto {m['broker']:.0f} % meanwhile")
        finally:
            for b in (b1000, bdefault):
                if b:
                    b.stop()
            sims.stop()

    a1 = exchange[1]
    for client in ("libmosquitto", "the bare writer"):
        p1 = publish[(client, 1, True)]
        floor_us = a1["us_per_exchange"] + p1["us_per_message"]
        floor_percent = a1["cpu_percent"] + p1["cpu_percent"]
        say(f"floor of poll and publish by {client}, (a) 1 thread + (b) QoS 1 with "
            f"max_inflight_messages 1000: {floor_us:.2f} us a frame, {floor_percent:.1f} % of a "
            f"core at {asked:.0f} frames/s ({'within' if floor_percent <= 100 else 'beyond'} one "
            f"core); the monitor {m['us'] / floor_us:.2f} x that a frame "
            f"({m['us'] - floor_us:+.2f} us)")
    say(f"kld7q monitor against kld7q stream: {m['us'] / s['us']:.2f} x a frame; (a) alone "
        f"against kld7q stream: {a1['us_per_exchange'] / s['us']:.2f} x")
    say(f"machine load at the end: {os.getloadavg()[0]:.2f} (1-minute average)")
    runs = [*exchange.values(), *publish.values(), m]
    return 0 if all(r["status"] == 0 for r in runs) else 1


if __name__ == "__main__":
    try:
        sys.exit(main())
    except KeyboardInterrupt:  # what it started is stopped on the way out
        sys.exit("floor_bench: interrupted")
