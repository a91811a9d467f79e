#!/usr/bin/env python3
"""kld7q through the broker against kld7q direct, on the same simulated sensors.

  requests_bench.py BIN_DIR [--sensors N] [--monitors M] [--rounds R] [--rate HZ]

N simulated sensors (default 200) watched by M monitor processes (default 4)
publishing to one private mosquitto on 127.0.0.1. Each round takes turns: the
direct fleet (`kld7q --targets ... get`, then `send --verify` of what it read) on
the sensors while no monitor holds them (a simulator takes one TCP client), then
the monitors start and the same two commands go through the broker
(`kld7q --mqtt ...`). Targets: through the broker at most 2 x the direct time for
each command, kld7q's peak memory <= 100 MB, and the monitors' polling loses no
frame meanwhile (every seq of every sensor at a subscriber, each monitor's exit
status 0).
"""
import argparse
import os
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from monitor_bench import Broker, Sims, frames_by_sensor  # noqa: E402

TIME_RATIO = 2.0
MEMORY_TARGET_MB = 100.0
PREFIX = "bench"


def timed(command, errors):
    """Runs command, its output into the file errors: (seconds, exit status,
    peak memory in MB)."""
    t0 = time.time()
    with open(errors, "w") as err:
        proc = subprocess.Popen(command, stdout=err, stderr=err)
        _, status, usage = os.wait4(proc.pid, 0)
    proc.returncode = os.waitstatus_to_exitcode(status)
    return time.time() - t0, proc.returncode, usage.ru_maxrss / 1024.0


class Monitors:
    def __init__(self, bin_dir, work, broker, names, count, rate):
        self.procs, self.logs, self.sizes = [], [], []
        groups = [names[k::count] for k in range(count)]
        for k, group in enumerate(groups):
            targets = os.path.join(work, f"monitor{k}.txt")
            with open(targets, "w") as f:
                f.writelines(f"{name} = {address}\n" for name, address in group)
            log = os.path.join(work, f"monitor{k}.log")
            self.logs.append(log)
            self.sizes.append(len(group))
            self.procs.append(subprocess.Popen(
                [os.path.join(bin_dir, "kld7q"), "monitor", "--targets", targets, "--rate",
                 str(rate), "--mqtt", f"mqtt://127.0.0.1:{broker.port}", "--topic-prefix",
                 PREFIX, "--client-id", f"bench-monitor{k}", "--allow-writes"],
                stdout=subprocess.DEVNULL, stderr=open(log, "w")))

    def wait_online(self, states, count, seconds=60):
        """Until the broker holds every sensor's state as online (states: the lines
        of a subscriber to the state topics that started before the monitors)."""
        until = time.time() + seconds
        while time.time() < until:
            latest = {}
            with open(states, errors="replace") as f:
                for line in f:
                    topic, _, payload = line.partition(" ")
                    latest[topic] = payload.startswith('{"state":"online"')
            if sum(latest.values()) >= count:
                return True
            time.sleep(0.1)
        return False

    def stop(self):
        for p in self.procs:
            p.send_signal(signal.SIGTERM)
        return [p.wait(timeout=60) for p in self.procs]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("bin_dir")
    ap.add_argument("--sensors", type=int, default=200)
    ap.add_argument("--monitors", type=int, default=4)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--rate", type=int, default=10)
    a = ap.parse_args()
    kld7q = os.path.join(a.bin_dir, "kld7q")
    ok = True
    with tempfile.TemporaryDirectory() as work:
        sims = Sims(a.bin_dir, a.sensors)
        broker = Broker(work)
        # A request to the monitor would otherwise wait behind the broker's PUBACKs of
        # its frames for the monitor's delayed ACK (Nagle), some 40 ms each.
        with open(broker.conf, "a") as f:
            f.write("set_tcp_nodelay true\n")
        broker.start()
        try:
            names = [(f"s{i:03d}", f"127.0.0.1:{port}") for i, port in enumerate(sims.ports)]
            targets = os.path.join(work, "all.txt")
            with open(targets, "w") as f:
                f.writelines(f"{name} = {address}\n" for name, address in names)
            for way in ("direct", "broker"):
                os.mkdir(os.path.join(work, way))
            commands = {
                "get": lambda way: ["get", "-o", os.path.join(work, way, "{}.ini")],
                "send --verify": lambda way: ["send", os.path.join(work, way, "{}.ini"),
                                              "--verify"],
            }
            via = {"direct": [kld7q, "--targets", targets],
                   "broker": [kld7q, "--mqtt", f"mqtt://127.0.0.1:{broker.port}",
                              "--topic-prefix", PREFIX, "--targets", targets]}
            seconds = {(way, c): 0.0 for way in via for c in commands}
            peak = 0.0
            for r in range(a.rounds):
                order = ("direct", "broker") if r % 2 == 0 else ("broker", "direct")
                for way in order:
                    monitors = sub = None
                    if way == "broker":
                        received = os.path.join(work, f"frames{r}.txt")
                        sub = subprocess.Popen(
                            ["mosquitto_sub", "-h", "127.0.0.1", "-p", str(broker.port), "-t",
                             f"{PREFIX}/+/frame", "-q", "1", "-v"],
                            stdout=open(received, "w"), stderr=subprocess.DEVNULL)
                        states = os.path.join(work, f"states{r}.txt")
                        state_sub = subprocess.Popen(
                            ["mosquitto_sub", "-h", "127.0.0.1", "-p", str(broker.port), "-t",
                             f"{PREFIX}/+/state", "-q", "1", "-v"],
                            stdout=open(states, "w"), stderr=subprocess.DEVNULL)
                        time.sleep(0.3)
                        monitors = Monitors(a.bin_dir, work, broker, names, a.monitors, a.rate)
                        online = monitors.wait_online(states, a.sensors)
                        state_sub.terminate()
                        state_sub.wait()
                        if not online:
                            monitors.stop()
                            sys.exit("the monitors did not bring every sensor online")
                    for name, args in commands.items():
                        errors = os.path.join(work, "kld7q.err")
                        took, status, memory = timed(via[way] + args(way), errors)
                        if status != 0:
                            with open(errors, errors="replace") as f:
                                said = [line.rstrip() for line in f][-5:]
                            print(f"round {r + 1}: {way} {name} exited {status}:", *said,
                                  sep="\n  ", flush=True)
                            ok = False
                        seconds[(way, name)] += took
                        if way == "broker":
                            peak = max(peak, memory)
                    if monitors is not None:
                        statuses = monitors.stop()
                        time.sleep(1)  # the last frames reach the subscriber
                        sub.terminate()
                        sub.wait()
                        seqs = frames_by_sensor(received)
                        missing = sum(max(got) - len(got) for got in seqs.values() if got)
                        good = (missing == 0 and len(seqs) == a.sensors and
                                all(s == 0 for s in statuses))
                        ok &= good
                        print(f"round {r + 1}: monitors exit {statuses}, frames of "
                              f"{len(seqs)} sensors, {missing} missing: "
                              f"{'ok' if good else 'FAIL'}", flush=True)
            for name in commands:
                direct = seconds[("direct", name)] / a.rounds
                through = seconds[("broker", name)] / a.rounds
                ratio = through / direct if direct > 0 else float("inf")
                good = ratio <= TIME_RATIO
                ok &= good
                print(f"{name} on {a.sensors} sensors behind {a.monitors} monitors: through the "
                      f"broker {through:.2f} s, direct {direct:.2f} s, ratio {ratio:.2f} "
                      f"(<= {TIME_RATIO:g}): {'ok' if good else 'FAIL'}", flush=True)
            good = peak <= MEMORY_TARGET_MB
            ok &= good
            print(f"kld7q through the broker: peak memory {peak:.1f} MB "
                  f"(<= {MEMORY_TARGET_MB:g}): {'ok' if good else 'FAIL'}", flush=True)
        finally:
            broker.stop()
            sims.stop()
    print(f"machine load: {os.getloadavg()[0]:.2f} (1-minute average) on {os.cpu_count()} CPUs",
          flush=True)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
