#!/usr/bin/env python3
"""kld7q monitor under load, through a private mosquitto on 127.0.0.1.

  monitor_bench.py BIN_DIR [--sensors N] [--rate HZ] [--seconds S] [--outage S] [--max-seconds S]
                          [--max-only]

Three runs: N simulated sensors at HZ frames/s for S seconds (every frame must
reach a subscriber, seq without gaps per sensor; the monitor's CPU and peak
memory); the same with the broker stopped for --outage seconds in the middle
(nothing lost); --rate max on one sensor against kld7q stream on the same one,
over TCP and over a pseudo-terminal paced at 115200 baud (the simulator's --pace,
as scripts/bench streams it), frames counted by the simulator, the two taking turns
so that a change of the machine's load weighs on both alike.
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
MAX_RATE_CASES = (  # name, simulator options, link options of kld7q, target ratio
    ("TCP loopback", ["--tcp-port", "0"], None, 0.9),
    ("pseudo-terminal paced at 115200", ["--no-tcp", "--pty", "--pace", "--baud-index", "4"],
     ["--baud", "115200"], 0.97),
)
MAX_RATE_ROUNDS = 2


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
    def __init__(self, directory, extra=""):
        """extra: further configuration lines."""
        self.dir = directory
        self.port = free_port()
        self.proc = None
        self.conf = os.path.join(directory, "mosquitto.conf")
        with open(self.conf, "w") as f:
            f.write(f"listener {self.port} 127.0.0.1\nallow_anonymous true\nuser root\n"
                    f"persistence true\npersistence_location {directory}/\n"
                    f"max_queued_messages 0\nlog_dest file {directory}/mosquitto.log\n{extra}")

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
    def __init__(self, bin_dir, count, options=("--tcp-port", "0")):
        self.procs, self.ports, self.ptys = [], [], []
        for _ in range(count):
            p = subprocess.Popen([os.path.join(bin_dir, "kld7q-sim"), *options],
                                 stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                 stderr=subprocess.DEVNULL, text=True)
            port = pty = None
            for line in p.stdout:
                if line.startswith("TCP "):
                    port = int(line.rsplit(":", 1)[1])
                if line.startswith("PTY "):
                    pty = line[4:].strip()
                if line.startswith("READY"):
                    break
            if port is None and pty is None:
                sys.exit("kld7q-sim did not start")
            self.procs.append(p)
            self.ports.append(port)
            self.ptys.append(pty)

    def link(self, i):
        """kld7q's link options for sensor i."""
        if self.ports[i] is not None:
            return ["--tcp", f"127.0.0.1:{self.ports[i]}"]
        return ["--serial", self.ptys[i]]

    def frames(self, i):
        """Measurement requests sensor i has taken so far."""
        p = self.procs[i]
        p.stdin.write("count 8\n")
        p.stdin.flush()
        answer = p.stdout.readline().split()
        if len(answer) != 2 or answer[0] != "OK":
            sys.exit(f"kld7q-sim did not count: {answer}")
        return int(answer[1])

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
    # Frames still in the monitor's buffer when its 5 s to hand them over ran out
    # are lost too, though no subscriber sees a gap.
    undelivered = 0
    with open(os.path.join(work, "monitor.log"), errors="replace") as f:
        for line in f:
            if "messages not delivered at the end" in line:
                undelivered += int(line.split("broker: ", 1)[1].split()[0])
    seqs = frames_by_sensor(received)
    missing, total = 0, 0
    for i in range(len(sims.ports)):
        got = seqs.get(f"s{i:02d}", set())
        last = max(got) if got else 0
        missing += last - len([s for s in got if 1 <= s <= last])
        total += len(got)
    return {"cpu": cpu, "memory": memory, "frames": total, "missing": missing + undelivered,
            "sensors_seen": len(seqs), "status": status,
            "expected": len(sims.ports) * rate * seconds}


def frames_per_second(sims, command, seconds):
    """Frames/s of command on sensor 0, counted by the simulator once it streams."""
    proc = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        start = sims.frames(0)
        until = time.time() + 20
        while sims.frames(0) == start:  # identified, parameters read: streaming
            if time.time() > until or proc.poll() is not None:
                return 0.0
            time.sleep(0.05)
        time.sleep(0.3)
        n0, t0 = sims.frames(0), time.time()
        time.sleep(seconds)
        n1, t1 = sims.frames(0), time.time()
        return (n1 - n0) / (t1 - t0)
    finally:
        proc.send_signal(signal.SIGINT)
        try:
            proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def max_rate_run(bin_dir, options, link_options, seconds):
    """kld7q monitor --rate max and kld7q stream on one simulated sensor, in turns."""
    sims = Sims(bin_dir, 1, options)
    try:
        link = sims.link(0) + (link_options or [])
        kld7q = os.path.join(bin_dir, "kld7q")
        stream = monitor = 0.0
        for _ in range(MAX_RATE_ROUNDS):
            # --json: a JSON line per frame, as the monitor writes them without a broker.
            stream += frames_per_second(
                sims, [kld7q, *link, "stream", "--seconds", "100000", "--json"],
                seconds / MAX_RATE_ROUNDS)
            monitor += frames_per_second(sims, [kld7q, "monitor", *link, "--rate", "max"],
                                         seconds / MAX_RATE_ROUNDS)
        return stream / MAX_RATE_ROUNDS, monitor / MAX_RATE_ROUNDS
    finally:
        sims.stop()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("bin_dir")
    ap.add_argument("--sensors", type=int, default=50)
    ap.add_argument("--rate", type=int, default=50)
    ap.add_argument("--seconds", type=float, default=60)
    ap.add_argument("--outage", type=float, default=10)
    ap.add_argument("--max-seconds", type=float, default=10)
    ap.add_argument("--max-only", action="store_true", help="only the --rate max comparison")
    a = ap.parse_args()
    ok = True
    with tempfile.TemporaryDirectory() as work:
        if a.max_only:
            a.sensors = 0
        sims = Sims(a.bin_dir, a.sensors)
        try:
            for label, outage in (("steady", 0.0), (f"broker away {a.outage:g} s", a.outage))[
                    :0 if a.max_only else 2]:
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
        finally:
            sims.stop()
    for name, options, link_options, target in MAX_RATE_CASES:
        stream, monitor = max_rate_run(a.bin_dir, options, link_options, a.max_seconds)
        ratio = monitor / stream if stream > 0 else 0.0
        good = ratio >= target
        ok &= good
        print(f"--rate max on one sensor, {name}: monitor {monitor:.0f} frames/s, kld7q stream "
              f"{stream:.0f} frames/s, ratio {ratio:.2f} (>= {target:g}): "
              f"{'ok' if good else 'FAIL'}", flush=True)
    print(f"machine load: {os.getloadavg()[0]:.2f} (1-minute average) on {os.cpu_count()} CPUs",
          flush=True)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
