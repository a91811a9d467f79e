#!/usr/bin/env python3
"""kld7q over the broker against kld7q on direct links, through a private mosquitto.

  broker_bench.py BIN_DIR [--sensors N] [--monitors M] [--rounds R] [--rate HZ]

N simulated sensors behind M kld7q monitor processes (writes allowed) and one
mosquitto on 127.0.0.1, and N more simulated sensors of the same kind reached
directly (a simulated sensor serves one conversation at a time, so the two sets
are twins, not the same processes). Each round runs "get --from ram" and then
"send --verify" on all N, through the broker and directly, the two taking turns
so that a change of the machine's load weighs on both alike. Printed: the median
times, their ratio (target <= 2 x), kld7q's peak memory over the broker (target
<= 100 MB), and whether the monitors lost a frame meanwhile (their exit status
at the stop: 1 when frames, rows or messages were lost).
"""
import argparse
import os
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

RATIO_TARGET = 2.0
MEMORY_TARGET_MB = 100.0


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


def start_sims(bin_dir, count):
    """One kld7q-sim process serving count sensors; their addresses."""
    proc = subprocess.Popen([os.path.join(bin_dir, "kld7q-sim"), "--tcp-port", "0",
                             "--sensors", str(count)],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True)
    addresses = []
    for line in proc.stdout:
        if line.startswith("TCP "):
            addresses.append(line[4:].strip())
        if line.startswith("READY"):
            break
    if len(addresses) != count:
        sys.exit("kld7q-sim did not serve %d sensors" % count)
    return proc, addresses


def timed(args, log):
    """One kld7q run: its wall time and peak memory (MB); exits on a failure."""
    begun = time.time()
    proc = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=log)
    _, status, usage = os.wait4(proc.pid, 0)
    proc.returncode = os.waitstatus_to_exitcode(status)
    seconds = time.time() - begun
    if proc.returncode != 0:
        sys.exit("kld7q failed (exit status %d): %s" % (proc.returncode, " ".join(args)))
    return seconds, usage.ru_maxrss / 1024.0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("bin_dir")
    parser.add_argument("--sensors", type=int, default=200)
    parser.add_argument("--monitors", type=int, default=4)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--rate", default="10", help="the monitors' polling rate")
    opts = parser.parse_args()
    kld7q = os.path.join(opts.bin_dir, "kld7q")

    with tempfile.TemporaryDirectory(prefix="kld7q-broker-bench-") as work:
        port = free_port()
        conf = os.path.join(work, "mosquitto.conf")
        with open(conf, "w") as f:
            f.write(f"listener {port} 127.0.0.1\nallow_anonymous true\nuser root\n"
                    f"max_queued_messages 0\nlog_dest file {work}/mosquitto.log\n")
        broker = subprocess.Popen(["/usr/sbin/mosquitto", "-c", conf],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not wait_port(port):
            sys.exit("mosquitto did not start")
        url = f"mqtt://127.0.0.1:{port}"
        watched_sim, watched = start_sims(opts.bin_dir, opts.sensors)
        direct_sim, direct = start_sims(opts.bin_dir, opts.sensors)

        names = os.path.join(work, "names.txt")
        direct_file = os.path.join(work, "direct.txt")
        with open(names, "w") as f:
            f.writelines(f"s{i:03d}\n" for i in range(opts.sensors))
        with open(direct_file, "w") as f:
            f.writelines(f"s{i:03d} = {a}\n" for i, a in enumerate(direct))
        monitors, logs = [], []
        per_line = (opts.sensors + opts.monitors - 1) // opts.monitors
        for m in range(opts.monitors):
            line = os.path.join(work, f"line{m}.txt")
            with open(line, "w") as f:
                for i in range(m * per_line, min(opts.sensors, (m + 1) * per_line)):
                    f.write(f"s{i:03d} = {watched[i]}\n")
            logs.append(open(os.path.join(work, f"monitor{m}.log"), "w"))
            monitors.append(subprocess.Popen(
                [kld7q, "monitor", "--targets", line, "--mqtt", url, "--client-id", f"line{m}",
                 "--allow-writes", "--rate", opts.rate],
                stdout=subprocess.DEVNULL, stderr=logs[-1]))

        log = open(os.path.join(work, "kld7q.log"), "w")
        # Every sensor online before the measurement: identify through the broker until it is.
        until = time.time() + 120
        while subprocess.call([kld7q, "--mqtt", url, "--targets", names, "identify"],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL) != 0:
            if time.time() > until:
                sys.exit("the monitors did not bring every sensor online")
            time.sleep(1)

        with open(os.path.join(work, "p.ini"), "w") as f:
            f.write("[PARA]\nPower0 = 500\n")
        cases = {
            "get --from ram": ["get", "--from", "ram"],
            "send --verify": ["send", os.path.join(work, "p.ini"), "--verify"],
        }
        times = {(case, how): [] for case in cases for how in ("broker", "direct")}
        peak = 0.0
        for round_ in range(opts.rounds):
            for case, command in cases.items():
                order = ("broker", "direct") if round_ % 2 == 0 else ("direct", "broker")
                for how in order:
                    link = (["--mqtt", url, "--targets", names] if how == "broker"
                            else ["--targets", direct_file])
                    seconds, memory = timed([kld7q, *link, *command], log)
                    times[(case, how)].append(seconds)
                    if how == "broker":
                        peak = max(peak, memory)

        statuses = []
        for mon in monitors:
            mon.send_signal(signal.SIGTERM)
        for mon in monitors:
            statuses.append(mon.wait(timeout=60))
        for f in logs:
            f.close()
        losses = []
        for m in range(opts.monitors):
            with open(os.path.join(work, f"monitor{m}.log"), errors="replace") as f:
                losses += [line.rstrip() for line in f
                           if "dropp" in line or "not delivered" in line or "lost" in line]
        for proc in (watched_sim, direct_sim, broker):
            proc.terminate()
            proc.wait()

    load = os.getloadavg()[0]
    print(f"machine load while measuring: {load:.2f} (1-minute average) on {os.cpu_count()} CPUs")
    print(f"{opts.sensors} sensors, {opts.monitors} monitors polling at {opts.rate}/s, "
          f"median of {opts.rounds} rounds")
    for case in cases:
        broker_s = statistics.median(times[(case, "broker")])
        direct_s = statistics.median(times[(case, "direct")])
        ratio = broker_s / direct_s
        verdict = "ok" if ratio <= RATIO_TARGET else "MISSED"
        print(f"  {case:16} direct {direct_s:7.3f} s  broker {broker_s:7.3f} s  {ratio:5.2f} x"
              f"   (target <= {RATIO_TARGET:.1f} x) {verdict}")
    verdict = "ok" if peak <= MEMORY_TARGET_MB else "MISSED"
    print(f"  kld7q's peak memory over the broker: {peak:.1f} MB "
          f"(target <= {MEMORY_TARGET_MB:.0f} MB) {verdict}")
    lost = any(s != 0 for s in statuses) or losses
    print(f"  monitors' exit statuses {statuses}; frames lost meanwhile: "
          f"{'yes' if lost else 'none'}")
    for line in losses:
        print("    " + line)
    return 1 if lost else 0


if __name__ == "__main__":
    sys.exit(main())
