#!/usr/bin/env python3
"""kld7q monitor under load, through a private mosquitto on 127.0.0.1.

  monitor_bench.py BIN_DIR [--sensors N] [--rate HZ] [--seconds S] [--outage S] [--max-seconds S]

Three runs: N simulated sensors at HZ frames/s for S seconds (every frame must
reach a subscriber, seq without gaps per sensor; the monitor's CPU and peak
memory); the same with the broker stopped for --outage seconds in the middle
(nothing lost); --rate max on one sensor against kld7q stream on the same one.
"""
import argparse
import json
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time

CPU_TARGET = 30.0  # % of one core
MEMORY_TARGET_MB = 100.0
MAX_RATE_RATIO = 0.9


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_port(port, seconds=20):
    until = time.time() + seconds
    while time.time() < until:
        with socket.socket() as s:
            if s.connect_ex(("127.0.0.1", port)) == 0:
                return True
        time.sleep(0.05)
    return False


class Broker:
    def __init__(self, directory):
        self.dir = directory
        self.port = free_port()
        self.proc = None
        self.conf = os.path.join(directory, "mosquitto.conf")
        with open(self.conf, "w") as f:
            f.write(f"listener {self.port} 127.0.0.1\nallow_anonymous true\nuser root\n"
                    f"persistence true\npersistence_location {directory}/\n"
                    f"max_queued_messages 0\nlog_dest file {directory}/mosquitto.log\n")

    def start(self):
        self.proc = subprocess.Popen(["/usr/sbin/mosquitto", "-c", self.conf],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not wait_port(self.port):
            sys.exit("mosquitto did not start")

    def stop(self):
        if self.proc:
            self.proc.terminate()
            self.proc.wait()
            self.proc = None


class Sims:
    def __init__(self, bin_dir, count):
        self.procs, self.ports = [], []
        for _ in range(count):
            p = subprocess.Popen([os.path.join(bin_dir, "kld7q-sim"), "--tcp-port", "0"],
                                 stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                 stderr=subprocess.DEVNULL, text=True)
            port = None
            for line in p.stdout:
                if line.startswith("TCP "):
                    port = int(line.rsplit(":", 1)[1])
                if line.startswith("READY"):
                    break
            if port is None:
                sys.exit("kld7q-sim did not start")
            self.procs.append(p)
            self.ports.append(port)

    def stop(self):
        for p in self.procs:
            p.terminate()
        for p in self.procs:
            p.wait()


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def peak_memory_mb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024.0
    return 0.0


def frames_by_sensor(path):
    seqs = {}
    with open(path, errors="replace") as f:
        for line in f:
            topic, _, payload = line.partition(" ")
            parts = topic.split("/")
            if len(parts) != 3 or parts[2] != "frame":
                continue
            try:
                seqs.setdefault(parts[1], set()).add(json.loads(payload)["seq"])
            except (ValueError, KeyError):
                pass
    return seqs


def line_run(bin_dir, work, sims, rate, seconds, outage):
    """One run of the monitor on every simulator: figures and losses."""
    broker = Broker(work)
    broker.start()
    received = os.path.join(work, "received.txt")
    sub = subprocess.Popen(["mosquitto_sub", "-h", "127.0.0.1", "-p", str(broker.port),
                            "-t", "bench/+/frame", "-q", "1", "-c", "-i", "bench-sub", "-v"],
                           stdout=open(received, "w"), stderr=subprocess.DEVNULL)
    time.sleep(0.5)
    targets = os.path.join(work, "line.txt")
    with open(targets, "w") as f:
        for i, port in enumerate(sims.ports):
            f.write(f"s{i:02d} = 127.0.0.1:{port}\n")
    log = open(os.path.join(work, "monitor.log"), "w")
    mon = subprocess.Popen([os.path.join(bin_dir, "kld7q"), "monitor", "--targets", targets,
                            "--rate", str(rate), "--mqtt", f"mqtt://127.0.0.1:{broker.port}",
                            "--topic-prefix", "bench", "--client-id", "bench-monitor"],
                           stdout=subprocess.DEVNULL, stderr=log)
    time.sleep(2)  # sessions open and identify; the measurement starts after
    cpu0, t0 = cpu_seconds(mon.pid), time.time()
    if outage > 0:
        time.sleep(max(0.0, (seconds - outage) / 2))
        broker.stop()
        time.sleep(outage)
        broker.start()
        time.sleep(max(0.0, t0 + seconds - time.time()))
    else:
        time.sleep(seconds)
    cpu = 100.0 * (cpu_seconds(mon.pid) - cpu0) / (time.time() - t0)
    memory = peak_memory_mb(mon.pid)
    mon.send_signal(signal.SIGTERM)
    status = mon.wait(timeout=60)
    time.sleep(2)  # the last frames reach the subscriber
    sub.terminate()
    sub.wait()
    broker.stop()
    seqs = frames_by_sensor(received)
    missing, total = 0, 0
    for i in range(len(sims.ports)):
        got = seqs.get(f"s{i:02d}", set())
        last = max(got) if got else 0
        missing += last - len([s for s in got if 1 <= s <= last])
        total += len(got)
    return {"cpu": cpu, "memory": memory, "frames": total, "missing": missing,
            "sensors_seen": len(seqs), "status": status,
            "expected": len(sims.ports) * rate * seconds}


def count_lines(command, seconds):
    proc = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    n, start, until = 0, None, None
    for line in proc.stdout:
        if start is None:  # first frame: the link is up
            start = time.time()
            until = start + seconds
            continue
        n += 1
        if time.time() >= until:
            break
    elapsed = time.time() - start if start else 1
    proc.send_signal(signal.SIGINT)
    try:
        proc.wait(timeout=20)
    except subprocess.TimeoutExpired:
        proc.kill()
    return n / elapsed


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("bin_dir")
    ap.add_argument("--sensors", type=int, default=50)
    ap.add_argument("--rate", type=int, default=50)
    ap.add_argument("--seconds", type=float, default=60)
    ap.add_argument("--outage", type=float, default=10)
    ap.add_argument("--max-seconds", type=float, default=10)
    a = ap.parse_args()
    ok = True
    with tempfile.TemporaryDirectory() as work:
        sims = Sims(a.bin_dir, a.sensors)
        try:
            for label, outage in (("steady", 0.0), (f"broker away {a.outage:g} s", a.outage)):
                run_dir = os.path.join(work, label.split()[0])
                os.mkdir(run_dir)
                r = line_run(a.bin_dir, run_dir, sims, a.rate, a.seconds, outage)
                good = (r["missing"] == 0 and r["sensors_seen"] == a.sensors and
                        r["status"] == 0 and r["cpu"] <= CPU_TARGET and
                        r["memory"] <= MEMORY_TARGET_MB)
                ok &= good
                print(f"{a.sensors} sensors x {a.rate}/s, {a.seconds:g} s, {label}: "
                      f"{r['frames']} frames received (~{r['expected']:.0f} asked), "
                      f"{r['missing']} missing, {r['sensors_seen']} sensors seen; "
                      f"CPU {r['cpu']:.1f} % of a core (<= {CPU_TARGET:g}), "
                      f"peak memory {r['memory']:.1f} MB (<= {MEMORY_TARGET_MB:g}); "
                      f"exit {r['status']}: {'ok' if good else 'FAIL'}", flush=True)
            target = f"127.0.0.1:{sims.ports[0]}"
            # kld7q stream says its own rate at the end of its JSON document.
            out = subprocess.run([os.path.join(a.bin_dir, "kld7q"), "--tcp", target, "stream",
                                  "--seconds", str(a.max_seconds), "--json"],
                                 capture_output=True, text=True, timeout=a.max_seconds + 60).stdout
            stream = json.loads(out)["frames_per_second"]
            monitor = count_lines([os.path.join(a.bin_dir, "kld7q"), "monitor", "--tcp", target,
                                   "--rate", "max"], a.max_seconds)
            good = monitor >= MAX_RATE_RATIO * stream
            ok &= good
            print(f"--rate max on one sensor: monitor {monitor:.0f} frames/s, kld7q stream "
                  f"{stream:.0f} frames/s, ratio {monitor / stream:.2f} (>= {MAX_RATE_RATIO}): "
                  f"{'ok' if good else 'FAIL'}", flush=True)
        finally:
            sims.stop()
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
