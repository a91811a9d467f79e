#!/usr/bin/env python3
"""kld7q monitor's gateway against the sensor straight, paired in one run.

  gateway_bench.py BIN_DIR [--gets N] [--seconds S] [--rounds N] [--only TEXT]

Streaming runs in rounds (S seconds per side and round, each round's sides in
another order); the figures are the rounds' medians, ratios taken per round.

For each case two simulated sensors of one kind: one watched by kld7q monitor
(--rate 10, --gateway), one left alone. A client on the gateway and the same
client straight on the other sensor take turns, so that a change of the
machine's load weighs on both alike:

  kld7q get:        median time of N runs each; target <= 1.3 x straight + one
                    poll's exchange (the time of one measurement frame, straight)
  RUN over TCP:     the shown window's RUN (kld7q-bench window-run) and kld7q
                    stream, frames/s; target >= 0.8 x straight, the monitor at
                    10 Hz meanwhile with no frame lost. On loopback the simulator
                    answers in tens of microseconds, so the gateway's own round
                    trip (client to monitor to sensor and back) weighs as much as
                    the exchange; the case of a sensor that takes 1 ms to answer
                    shows the same path at a real adapter's pace. On loopback a
                    bare relay (kld7q-relay) runs beside them: the floor that no
                    gateway design can pass.
  RUN on a pseudo-terminal paced at 115200 baud, where the line is shared:
                    target >= 0.9 x what the line has left beside the monitor's
                    10 Hz (the straight rate less 10 frames/s)

Frames are counted by the simulators; the client's through the gateway are the
watched sensor's less the monitor's own (its JSON lines, seq checked gapless).
"""
import argparse
import os
import re
import signal
import statistics
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # nothing left in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from monitor_bench import Sims, free_port, wait_port  # noqa: E402

MONITOR_RATE = 10
GET_FACTOR = 1.3
CASES = (  # name, simulator options, link options, target, shared line
    ("TCP loopback", ["--tcp-port", "0"], [], 0.8, False),
    ("TCP, a sensor answering in 1 ms", ["--tcp-port", "0", "--delay-ms", "1"], [], 0.8, False),
    ("pseudo-terminal paced at 115200", ["--no-tcp", "--pty", "--pace", "--baud-index", "4"],
     ["--baud", "115200"], 0.9, True),
)


class WatchedSensor:
    """kld7q monitor on one simulated sensor, served on a gateway port."""

    def __init__(self, bin_dir, work, sims, link_options):
        self.port = free_port()
        self.out = os.path.join(work, f"monitor-{self.port}.jsonl")
        self.err = os.path.join(work, f"monitor-{self.port}.log")
        self.proc = subprocess.Popen(
            [os.path.join(bin_dir, "kld7q"), "monitor", *sims.link(0), *link_options,
             "--rate", str(MONITOR_RATE), "--gateway", str(self.port)],
            stdout=open(self.out, "w"), stderr=open(self.err, "w"))
        until = time.time() + 20
        while "online, firmware" not in self.log():
            if time.time() > until or self.proc.poll() is not None:
                sys.exit("kld7q monitor did not start:\n" + self.log())
            time.sleep(0.05)
        if not wait_port(self.port):
            sys.exit("the gateway port is not open")

    def log(self):
        with open(self.err, errors="replace") as f:
            return f.read()

    def seqs(self):
        with open(self.out, errors="replace") as f:
            return [int(m) for m in re.findall(r'"seq":(\d+)', f.read())]

    def stop(self):
        """Exit status and whether every frame's seq came, 1 to the last."""
        self.proc.send_signal(signal.SIGTERM)
        status = self.proc.wait(timeout=30)
        seqs = self.seqs()
        return status, bool(seqs) and seqs == list(range(1, len(seqs) + 1))


def run_time(command):
    t0 = time.perf_counter()
    status = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
    if status != 0:
        sys.exit(f"{' '.join(command)} failed with status {status}")
    return time.perf_counter() - t0


def rate(sims, watched, command, seconds, window):
    """Frames/s of a client on sensor 0 of sims, and the monitor's meanwhile (watched:
    the sensor's monitor, or None). window: command is kld7q-bench's window-run,
    which says when RUN streams; otherwise streaming starts within a second."""
    proc = subprocess.Popen(command, stdout=subprocess.PIPE if window else subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, text=True)
    try:
        if window:
            if proc.stdout.readline().strip() != "RUNNING":
                sys.exit(f"the window did not stream: {' '.join(command)}")
        else:
            time.sleep(1.0)
        if proc.poll() is not None:
            sys.exit(f"the client ended early: {' '.join(command)}")
        seqs = watched.seqs if watched else (lambda: [])
        n0, m0, t0 = sims.frames(0), len(seqs()), time.time()
        time.sleep(seconds)
        n1, m1, t1 = sims.frames(0), len(seqs()), time.time()
        monitor = m1 - m0
        return (n1 - n0 - monitor) / (t1 - t0), monitor / (t1 - t0)
    finally:
        if not window:
            proc.send_signal(signal.SIGINT)
        try:
            proc.wait(timeout=seconds + 30)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


class Relay:
    """kld7q-relay between a client and a sensor's TCP port: the floor."""

    def __init__(self, bin_dir, target_port):
        self.proc = subprocess.Popen([os.path.join(bin_dir, "kld7q-relay"), "0", str(target_port)],
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        line = self.proc.stdout.readline().split()
        if len(line) != 2 or line[0] != "PORT":
            sys.exit("kld7q-relay did not start")
        self.port = int(line[1])

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


def median_rates(rounds):
    """{side: median frames/s}, {side: median of the rounds' ratios to direct}."""
    sides = rounds[0].keys()
    rates = {side: statistics.median(r[side] for r in rounds) for side in sides}
    ratios = {side: statistics.median(r[side] / r["direct"] if r["direct"] > 0 else 0.0
                                      for r in rounds) for side in sides}
    return rates, ratios


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("bin_dir")
    ap.add_argument("--gets", type=int, default=20)
    ap.add_argument("--seconds", type=float, default=3, help="of streaming per round, case and side")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--only", default="", help="the cases whose name holds this text")
    a = ap.parse_args()
    kld7q = os.path.join(a.bin_dir, "kld7q")
    bench = os.path.join(a.bin_dir, "kld7q-bench")
    ok = True
    with tempfile.TemporaryDirectory() as work:
        for index, (name, options, link_options, target, shared) in enumerate(CASES):
            if a.only not in name:
                continue
            direct_sims = Sims(a.bin_dir, 1, options)
            watched_sims = Sims(a.bin_dir, 1, options)
            watched = WatchedSensor(a.bin_dir, work, watched_sims, link_options)
            # The floor on TCP: the same sensor straight and through the bare relay.
            relay = Relay(a.bin_dir, direct_sims.ports[0]) if index == 0 else None
            gateway = ["--tcp", f"127.0.0.1:{watched.port}"]
            direct = direct_sims.link(0) + link_options
            try:
                if index == 0:
                    straight, through = [], []
                    for _ in range(a.gets):
                        straight.append(run_time([kld7q, *direct, "get"]))
                        through.append(run_time([kld7q, *gateway, "get"]))
                part = a.seconds
                window_link = (["tcp", str(direct_sims.ports[0])] if direct_sims.ports[0]
                               else ["pty", direct_sims.ptys[0], "4"])
                window = [bench, str(part + 1), "window-run"]
                stream = [kld7q, "stream", "--seconds", "100000", "--json"]
                # side: (simulators, monitor watching or None, the window's link, kld7q's link)
                sides = {"direct": (direct_sims, None, window_link, direct),
                         "gateway": (watched_sims, watched, ["tcp", str(watched.port)], gateway)}
                if relay:
                    sides["relay"] = (direct_sims, None, ["tcp", str(relay.port)],
                                      ["--tcp", f"127.0.0.1:{relay.port}"])
                order = list(sides)
                rounds = {"the window's RUN": [], "kld7q stream": []}
                monitor = []
                for n in range(a.rounds):
                    # Each round in another order, so a drift of the machine's load
                    # weighs on every side alike.
                    turn = order[n % len(order):] + order[:n % len(order)]
                    for label, is_window in (("the window's RUN", True), ("kld7q stream", False)):
                        got = {}
                        for side in turn:
                            sims, mon, wlink, klink = sides[side]
                            command = ([*window, *wlink] if is_window
                                       else [kld7q, *klink, *stream[1:]])
                            got[side], m = rate(sims, mon, command, part, is_window)
                            if mon:
                                monitor.append(m)
                        rounds[label].append(got)
            finally:
                status, gapless = watched.stop()
                if relay:
                    relay.stop()
                direct_sims.stop()
                watched_sims.stop()
            kept = status == 0 and gapless
            results = {label: median_rates(r) for label, r in rounds.items()}
            if index == 0:
                one = results["kld7q stream"][0]["direct"]
                exchange = 1.0 / one if one > 0 else 0.0
                d, g = statistics.median(straight), statistics.median(through)
                bound = GET_FACTOR * d + exchange
                good = g <= bound
                ok &= good
                print(f"kld7q get, {name}: through the gateway {g * 1000:.1f} ms, straight "
                      f"{d * 1000:.1f} ms (median of {a.gets}); target <= {GET_FACTOR:g} x "
                      f"straight + one poll's exchange ({exchange * 1000:.2f} ms) = "
                      f"{bound * 1000:.1f} ms: {'ok' if good else 'FAIL'}", flush=True)
            mon_rate = statistics.median(monitor) if monitor else 0.0
            for label, (rates, ratios) in results.items():
                if shared:
                    # What the line has left beside the monitor, per round's direct rate.
                    left = rates["direct"] - MONITOR_RATE
                    ratio = statistics.median(
                        r["gateway"] / (r["direct"] - MONITOR_RATE) if r["direct"] > MONITOR_RATE
                        else 0.0 for r in rounds[label])
                else:
                    left, ratio = rates["direct"], ratios["gateway"]
                good = ratio >= target and kept
                ok &= good
                print(f"{label}, {name}: through the gateway {rates['gateway']:.0f} frames/s, "
                      f"straight {rates['direct']:.0f} frames/s"
                      + (f" ({left:.0f} left beside the monitor)" if shared else "")
                      + f", ratio {ratio:.2f} (>= {target:g}); the monitor meanwhile "
                      f"{mon_rate:.1f} frames/s (asked {MONITOR_RATE}), "
                      f"{'seq gapless' if gapless else 'FRAMES LOST'}, exit {status}: "
                      f"{'ok' if good else 'FAIL'} (median of {a.rounds} rounds)", flush=True)
                if "relay" in rates:
                    floor = ratios["relay"]
                    print(f"  the floor: a bare relay (kld7q-relay: one thread, poll, TCP_NODELAY, "
                          f"no parsing) {rates['relay']:.0f} frames/s, ratio {floor:.2f}; the "
                          f"gateway reaches {ratio / floor if floor > 0 else 0:.2f} x the relay",
                          flush=True)
                    if floor < target:
                        print(f"  the target {target:g} x is out of reach of any relay on "
                              f"loopback with this simulator: the relay's own hop each way "
                              f"leaves {floor:.2f} x", flush=True)
    print(f"machine load: {os.getloadavg()[0]:.2f} (1-minute average) on {os.cpu_count()} CPUs",
          flush=True)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
