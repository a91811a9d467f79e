#!/usr/bin/env python3
"""kld7q monitor at plant scale, through a private mosquitto on 127.0.0.1, counted
by kld7q-bench-subscriber (a C++ subscriber that keeps up with the frames; its own
CPU is shown so a reader sees it is not what limits).

  scale_bench.py BIN_DIR --scale [--sensors 2000] [--rate 20] [--seconds 10] [--qos 0|1]
                 [--broker-inflight N]
                 [--sims K] [--buffer N] [--broker-loss-seconds 5] [--sub-qos 0|1]
                 [--gather-us US] [--no-floor] [--unreachable N] [--baseline BIN_DIR] [--keep DIR]
  scale_bench.py BIN_DIR --outage [--sensors 500] [--rate 20] [--seconds 10]
                 [--outage-seconds 10] [--sims K] [--buffer N] [--broker-inflight N] [--baseline BIN_DIR]
                 [--keep DIR]

--scale: first the floor, the same frames from a bare publisher (the broker's
and the subscriber's cost at this rate whatever publishes); then one monitor on
N sensors served by K simulator processes (default 1):
start-up until all N retained states say online; over a window of S seconds the
frames received against those asked, seq gaps (lost), repeats, out of order, the
monitor's CPU (in % of one core and a frame), peak memory, threads and latency;
then every state and parameters topic retained (a fresh client counts them);
then the broker stopped for 5 s and started again on its port: the monitor
reconnects and goes on, the frames gapless or the loss what the monitor itself
counted and said (its buffer bound); last Ctrl-C (SIGINT): how long the
monitor takes to end, its exit status, and the retained states offline
"monitor stopped". --unreachable N lists N hosts that never answer a connect
(loopback listeners whose queue is full) before the sensors, as a line powered
down would: the start-up is then until the N live sensors are online, and each
of the N must be said offline.
--outage: N sensors at QoS 1, the broker stopped for --outage-seconds in the
middle of the window and started again on its port. Frames lost (nothing below
the monitor's buffer bound, which its --help states), in order per sensor, how
long after the reconnect the backlog was at the subscriber, the monitor's CPU
and memory during the outage and after.
The broker is stopped with SIGTERM so that it keeps its store, the subscriber's
persistent session with it; the subscriber is back 0.2 s after the broker, before
the monitor, and --outage's subscription at QoS 1 holds even what comes sooner:
every seq gap is the monitor's. (A broker killed with SIGKILL loses what it took
and had not yet passed on, which no publisher can know of.)
With --baseline, another build's bin directory (say a release build of main in
/tmp) runs the same, after this one; only this build's targets decide the exit
status. The subscriber is always this build's. --keep leaves the logs in DIR.
"""
import argparse
import contextlib
import os
import re
import resource
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_subscriber import BenchSubscriber  # noqa: E402
from latency_bench import Sim  # noqa: E402
from monitor_bench import Broker, cpu_seconds, peak_memory_mb  # noqa: E402

PREFIX = "scale"
STARTUP_TARGET_S = 10.0
RECEIVED_TARGET = 0.99  # of the frames asked in the window (its edges cost a little)
CPU_TARGET = 100.0      # % of one core
MEMORY_TARGET_MB = 200.0
EXIT_TARGET_S = 5.0     # SIGINT to the end of the process
LATENCY_P99_TARGET_MS = 5.0  # the at 50 x 50 Hz and 500 x 20 Hz
WARM_UP_S = 2.0
DEFAULT_BUFFER = 100000  # when the monitor's --help does not say


class Sims:
    """count sensors on k simulator processes, each serving a part."""

    def __init__(self, bin_dir, count, k):
        k = max(1, min(k, count))
        self.parts = [Sim(bin_dir, count // k + (1 if i < count % k else 0)) for i in range(k)]
        self.ports = [port for part in self.parts for port in part.ports]
        self.pids = [part.proc.pid for part in self.parts]

    def stop(self):
        for part in self.parts:
            part.stop()


class Monitor:
    """kld7q monitor on every sensor; its log lines stamped as they come."""

    def __init__(self, bin_dir, work, ports, rate, qos, broker_port, buffer, unreachable=()):
        targets = os.path.join(work, "line.txt")
        with open(targets, "w") as f:
            for i, port in enumerate(unreachable):
                f.write(f"u{i:04d} = 127.0.0.1:{port}\n")
            for i, port in enumerate(ports):
                f.write(f"s{i:04d} = 127.0.0.1:{port}\n")
        command = [os.path.join(bin_dir, "kld7q"), "monitor", "--targets", targets,
                   "--rate", str(rate), "--mqtt", f"mqtt://127.0.0.1:{broker_port}",
                   "--topic-prefix", PREFIX, "--client-id", "scale-bench", "--qos", str(qos)]
        if buffer:
            command += ["--buffer", str(buffer)]
        self.bin_dir = bin_dir
        self.log_path = os.path.join(work, "monitor.log")
        self.lines = []  # (time read, line)
        self.lock = threading.Lock()
        self.started = time.time()
        self.proc = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                     text=True, errors="replace")
        self.pid = self.proc.pid
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        with open(self.log_path, "w") as log:
            for line in self.proc.stderr:
                log.write(line)
                with self.lock:
                    self.lines.append((time.time(), line.rstrip("\n")))

    def said(self, pattern, since=0.0):
        """(time, match) of each log line at or after since matching pattern."""
        with self.lock:
            lines = list(self.lines)
        return [(t, m) for t, line in lines if t >= since
                for m in [re.search(pattern, line)] if m]

    def threads(self):
        try:
            return len(os.listdir(f"/proc/{self.pid}/task"))
        except OSError:
            return 0

    def rss_mb(self):
        with open(f"/proc/{self.pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) / 1024.0
        return 0.0

    def stop(self, sig=signal.SIGINT, seconds=60):
        """Seconds from the signal to the end, exit status (None: killed after seconds)."""
        t0 = time.time()
        self.proc.send_signal(sig)
        try:
            status = self.proc.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            status = None
        elapsed = time.time() - t0
        self.reader.join(timeout=10)
        return elapsed, status

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


class Unreachable:
    """n loopback listeners whose queue is full: a connect to one waits out its
    whole time, as to a host that is powered down."""

    def __init__(self, n):
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        if soft < 3 * n + 1024:
            resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 3 * n + 1024), hard))
        self.sockets, self.ports = [], []
        for _ in range(n):
            listener = socket.socket()
            listener.bind(("127.0.0.1", 0))
            listener.listen(0)
            self.sockets.append(listener)
            port = listener.getsockname()[1]
            for _ in range(2):  # the queue's one place, then one that waits
                filler = socket.socket()
                filler.setblocking(False)
                try:
                    filler.connect(("127.0.0.1", port))
                except BlockingIOError:
                    pass
                self.sockets.append(filler)
            self.ports.append(port)

    def close(self):
        for s in self.sockets:
            s.close()


def buffer_bound(bin_dir):
    """The monitor's default --buffer, as its help says."""
    try:
        text = subprocess.run([os.path.join(bin_dir, "kld7q"), "monitor", "--help"],
                              capture_output=True, text=True, timeout=20).stdout
    except (OSError, subprocess.TimeoutExpired):
        return DEFAULT_BUFFER
    m = re.search(r"--buffer N.*?default (\d+)", text, re.S)
    return int(m.group(1)) if m else DEFAULT_BUFFER


def machine_busy():
    """(busy CPU seconds of all CPUs, time) from /proc/stat."""
    with open("/proc/stat") as f:
        fields = [int(x) for x in f.readline().split()[1:]]
    idle = fields[3] + (fields[4] if len(fields) > 4 else 0)
    return (sum(fields[:8]) - idle) / os.sysconf("SC_CLK_TCK"), time.time()


def thread_cpu_seconds(pid):
    """thread id -> (its name, CPU seconds) of each thread of pid."""
    out = {}
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return out
    for task in tasks:
        try:
            with open(f"/proc/{pid}/task/{task}/stat") as f:
                head, tail = f.read().rsplit(")", 1)
            fields = tail.split()
            name = head.split("(", 1)[1]
            out[task] = (name, (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK"))
        except (OSError, IndexError, ValueError):
            pass
    return out


class CpuWatch:
    """CPU seconds of named processes and of the machine between two marks; for
    those named in threaded, of their busiest thread too (a process of many
    threads limits when one of them is at a core, not at 100 % in all)."""

    def __init__(self, pids, threaded=()):
        self.pids = pids  # name -> [pid, ...]
        self.threaded = threaded
        self.marks = []

    def mark(self):
        cpu, threads = {}, {}
        for name, pids in self.pids.items():
            total = 0.0
            for pid in pids:
                try:
                    total += cpu_seconds(pid)
                except OSError:
                    pass  # gone (the broker restarted): its share so far is lost
                if name in self.threaded:
                    threads.update({(name, pid, t): c
                                    for t, c in thread_cpu_seconds(pid).items()})
            cpu[name] = total
        busy, now = machine_busy()
        self.marks.append((now, busy, cpu, threads))
        return len(self.marks) - 1

    def percent(self, a, b):
        """name -> % of one core between marks a and b, "NAME busiest" for the
        threaded, "machine" (all its CPUs, in cores) and "others" (cores busy
        outside these processes)."""
        (t0, busy0, cpu0, threads0), (t1, busy1, cpu1, threads1) = self.marks[a], self.marks[b]
        span = max(t1 - t0, 1e-6)
        out = {name: 100.0 * (cpu1[name] - cpu0[name]) / span for name in cpu0}
        for name in self.threaded:
            used = {key: c - threads0.get(key, ("", 0.0))[1]
                    for key, (_, c) in threads1.items() if key[0] == name}
            out[f"{name} busiest"] = 100.0 * max(used.values(), default=0.0) / span
            # By the threads' own names (threads of one name summed), busiest first.
            kinds = {}
            for key, c in used.items():
                kind = threads1[key][0]
                kinds[kind] = kinds.get(kind, 0.0) + 100.0 * c / span
            out[f"{name} by thread"] = sorted(kinds.items(), key=lambda item: -item[1])
        out["machine"] = (busy1 - busy0) / span
        out["others"] = out["machine"] - sum(out[name] for name in cpu0) / 100.0
        return out

    def seconds(self, name, a, b):
        return self.marks[b][2][name] - self.marks[a][2][name]


def wait_for(predicate, seconds, step=0.1):
    until = time.time() + seconds
    while time.time() < until:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    return predicate()


def retained(bin_dir, port, topics, want, seconds=10.0):
    """A fresh client's report once it has want retained states and parameters
    (or after seconds)."""
    sub = BenchSubscriber(bin_dir, port, topics, qos=1, client_id="scale-bench-retained")
    try:
        def done():
            r = sub.report()
            states_done = r["retained_states"] >= want or not any("/state" in t for t in topics)
            params_done = (r["retained_parameters"] >= want or
                           not any("/parameters" in t for t in topics))
            return r if states_done and params_done else None
        r = wait_for(done, seconds, 0.2)
        return r or sub.report()
    finally:
        sub.stop()


def mark(good):
    return "ok" if good else "MISSED"


class Lines:
    """The figures of one build, each beside its target; missed counts them."""

    def __init__(self, name):
        self.name = name
        self.out = []
        self.missed = []

    def add(self, text, good=True, what=None):
        if good is None:
            self.out.append(f"  {text}")
            return
        self.out.append(f"  {text}: {mark(good)}")
        if not good:
            self.missed.append(what or text.split(":")[0])

    def print(self, title):
        print(f"{self.name}: {title}", flush=True)
        for line in self.out:
            print(line, flush=True)


def window_lines(lines, r, cpu, watch, a, b, sensors, rate, seconds, threads, memory):
    asked = sensors * rate * seconds
    lines.add(f"frames received {r['frames']} of {asked:.0f} asked "
              f"({100.0 * r['frames'] / asked:.1f} %; target >= {100 * RECEIVED_TARGET:g} %), "
              f"per sensor {r['frames_min']} to {r['frames_max']} "
              f"(target {rate * seconds:g}), {r['sensors_framed']} of {sensors} sensors framing",
              r["frames"] >= RECEIVED_TARGET * asked and r["sensors_framed"] == sensors,
              "frames received")
    counted = (f"; the monitor counted {r['monitor_dropped'] - r['monitor_dropped_at_open']} "
               f"dropped (its buffer full)" if r["monitor_dropped"] > r["monitor_dropped_at_open"]
               >= 0 else "")
    lines.add(f"lost (seq gaps) {r['lost']} (target 0), out of order {r['out_of_order']} "
              f"(target 0), duplicates {r['duplicates']} (target 0){counted}",
              r["lost"] == 0 and r["out_of_order"] == 0 and r["duplicates"] == 0,
              "lost or out of order or duplicated")
    per_frame = 1e6 * watch.seconds("monitor", a, b) / r["frames"] if r["frames"] else float("nan")
    lines.add(f"monitor CPU {cpu['monitor']:.1f} % of a core (target <= {CPU_TARGET:g} %), "
              f"{per_frame:.1f} us a frame, its busiest thread {cpu['monitor busiest']:.1f} % ("
              + ", ".join(f"{kind} {share:.1f} %" for kind, share in cpu["monitor by thread"]
                          if share >= 0.5) + ")",
              cpu["monitor"] <= CPU_TARGET, "monitor CPU")
    lines.add(f"monitor peak memory {memory:.1f} MB (target <= {MEMORY_TARGET_MB:g} MB)",
              memory <= MEMORY_TARGET_MB, "peak memory")
    lines.add(f"monitor threads {threads} (no target; the issue expects a few, not one a "
              f"sensor)", None)
    lines.add(f"latency p50 {r['p50_ms']:.2f} ms, p99 {r['p99_ms']:.2f} ms, max "
              f"{r['max_ms']:.1f} ms (the issue's p99 <= {LATENCY_P99_TARGET_MS:g} ms holds at "
              f"50 x 50 and 500 x 20: scripts/bench-monitor --latency; shown here only)", None)
    limits = [what for what, busy in (
        ("mosquitto (one thread)", cpu["mosquitto"]),
        ("the subscriber (one thread)", cpu["subscriber"]),
        ("a simulator thread", cpu["simulator busiest"]),
        ("the machine's CPUs", 100.0 * cpu["machine"] / os.cpu_count())) if busy >= 90.0]
    sims = len(watch.pids["simulator"])
    lines.add(f"CPU of the others: simulator {cpu['simulator']:.1f} % ({sims} process(es), "
              f"busiest thread {cpu['simulator busiest']:.1f} %), mosquitto "
              f"{cpu['mosquitto']:.1f} %, subscriber {cpu['subscriber']:.1f} % of a core "
              f"(target: each under 90 % of what it can use, the subscriber under 50 %)"
              + (f"; at its limit: {', '.join(limits)}, so the figures above are partly its"
                 if limits else ""),
              not limits and cpu["subscriber"] < 50.0,
              "the bench's own processes below their limit")
    lines.add(f"machine during the window: {cpu['machine']:.1f} of {os.cpu_count()} CPUs busy, "
              f"{max(0.0, cpu['others']):.1f} of them outside this bench", None)


def scale_run(name, bin_dir, sub_bin, work, a):
    lines = Lines(name)
    sims = Sims(bin_dir, a.sensors, a.sims)
    broker = Broker(work, broker_extra(a))
    broker.start()
    frames, states = f"{PREFIX}/+/frame", f"{PREFIX}/+/state"
    sub = BenchSubscriber(sub_bin, broker.port, [frames, states, f"{PREFIX}/monitor/+"],
                          qos=a.sub_qos, client_id="scale-bench-subscriber", persistent=True,
                          gather_us=a.gather_us)
    mon = None
    dead = Unreachable(a.unreachable)
    states_kept = a.sensors + a.unreachable
    try:
        mon = Monitor(bin_dir, work, sims.ports, a.rate, a.qos, broker.port, a.buffer,
                      dead.ports)
        r = wait_for(lambda: (lambda r: r if r["online"] >= a.sensors else None)(sub.report()),
                     STARTUP_TARGET_S * 3)
        r = r or sub.report()
        startup = r["online_rose_at"] - mon.started if r["online"] >= a.sensors else None
        behind = f", {a.unreachable} hosts that never answer listed before them" \
            if a.unreachable else ""
        lines.add(f"start-up until all {a.sensors} states online{behind}: "
                  + (f"{startup:.2f} s" if startup is not None else
                     f"only {r['online']} online after {STARTUP_TARGET_S * 3:g} s")
                  + f" (target <= {STARTUP_TARGET_S:g} s)",
                  startup is not None and startup <= STARTUP_TARGET_S, "start-up")
        if a.unreachable:
            def said_offline():
                n = len({m.group(1) for _, m in mon.said(r" (u\d{4}): offline: ")})
                return n if n >= a.unreachable else None
            said = wait_for(said_offline, STARTUP_TARGET_S * 3) or \
                len({m.group(1) for _, m in mon.said(r" (u\d{4}): offline: ")})
            lines.add(f"the {a.unreachable} that never answer said offline: {said} "
                      f"(target {a.unreachable})", said == a.unreachable, "unreachable said")

        time.sleep(WARM_UP_S)
        watch = CpuWatch({"monitor": [mon.pid], "simulator": sims.pids,
                          "mosquitto": [broker.proc.pid], "subscriber": [sub.pid]},
                         threaded=("simulator", "monitor"))
        m0 = watch.mark()
        sub.open()
        time.sleep(a.seconds)
        r = sub.close()
        m1 = watch.mark()
        threads, memory = mon.threads(), peak_memory_mb(mon.pid)
        window_lines(lines, r, watch.percent(m0, m1), watch, m0, m1, a.sensors, a.rate,
                     r["closed_at"] - r["opened_at"], threads, memory)

        kept = retained(sub_bin, broker.port, [states, f"{PREFIX}/+/parameters"], a.sensors)
        if a.unreachable:
            kept = retained(sub_bin, broker.port, [states], states_kept) | {
                "retained_parameters": kept["retained_parameters"]}
        lines.add(f"retained after the window: {kept['retained_states']} states, "
                  f"{kept['retained_parameters']} parameters (target {states_kept} and "
                  f"{a.sensors})",
                  kept["retained_states"] == states_kept and
                  kept["retained_parameters"] == a.sensors, "retained states and parameters")

        if a.broker_loss_seconds > 0:
            broker_loss(lines, mon, broker, sub, sub_bin, a)

        elapsed, status = mon.stop(signal.SIGINT)
        lost, undelivered = lost_at_exit(mon)
        time.sleep(1.0)  # its last frames reach the subscriber
        gaps = sub.report()["lost_ever"]
        # Frames it lost make its exit status 1, as its help says; then it must
        # have counted every gap (and what it could not hand over at the end).
        expected = 1 if lost else 0
        lines.add(f"Ctrl-C (SIGINT) at full load: ended after {elapsed:.2f} s (target <= "
                  f"{EXIT_TARGET_S:g} s), exit status {status} (target {expected}"
                  + (f": it counted {lost} lost)" if lost else ")"),
                  elapsed <= EXIT_TARGET_S and status == expected, "Ctrl-C")
        if status != 0:
            lines.add(f"its last words: {last_words(mon)}", None)
        if a.qos:
            target, good = "every gap counted, gaps + not delivered <= counted", \
                gaps + undelivered <= lost
        else:  # at most once: what was written as the broker went is gone uncounted
            target = ("QoS 0: gaps + not delivered >= counted, the rest written as the broker "
                      "went, which QoS 0 never sends again")
            good = gaps + undelivered >= lost
        lines.add(f"the whole run: {gaps} seq gaps at the subscriber; the monitor counted "
                  f"{lost} lost, {undelivered} of them not delivered at the end (target: "
                  f"{target})", good, "every loss counted")
        if a.qos:
            over_count(lines, gaps + undelivered, lost)
        gone = retained(sub_bin, broker.port, [states], states_kept)
        stopped = gone["offline_reasons"].get("monitor stopped", 0)
        lines.add(f"retained states after it: {stopped} of {states_kept} offline \"monitor "
                  f"stopped\", {gone['online']} online (target {states_kept} and 0)",
                  stopped == states_kept and gone["online"] == 0, "states offline after Ctrl-C")
    finally:
        if mon:
            mon.kill()
        sub.stop()
        broker.stop()
        sims.stop()
        dead.close()
    lines.print(f"{a.sensors} sensors x {a.rate} Hz, QoS {a.qos}, "
                f"{len(sims.parts)} simulator process(es), window {a.seconds:g} s")
    return lines


def over_count(lines, gaps, counted):
    if counted is not None and counted > gaps:
        lines.add(f"the monitor counted {counted - gaps} more lost than there were gaps (no "
                  f"target; likely frames its full buffer dropped while they were in flight, "
                  f"handed to the library already, which reached the broker all the same)", None)


def last_words(mon):
    said = mon.said(r".*")
    return said[-1][1].group(0) if said else "(none)"


def broker_extra(a):
    """The broker's configuration beyond the bench's own: --broker-inflight."""
    return f"max_inflight_messages {a.broker_inflight}\n" if a.broker_inflight else ""


def floor_run(sub_bin, work, a):
    """The same frames from a bare publisher (kld7q-bench-publisher): what the broker
    and the subscriber cost at this rate whatever publishes, the floor the
    monitor's figures are read against."""
    broker = Broker(work, broker_extra(a))
    broker.start()
    sub = BenchSubscriber(sub_bin, broker.port, [f"{PREFIX}/+/frame"], qos=a.sub_qos,
                          client_id="scale-bench-floor", gather_us=a.gather_us)
    pub = None
    try:
        pub = subprocess.Popen([os.path.join(sub_bin, "kld7q-bench-publisher"), str(broker.port),
                                "--sensors", str(a.sensors), "--rate", str(a.rate),
                                "--seconds", str(int(WARM_UP_S + a.seconds + 2)),
                                "--qos", str(a.qos), "--prefix", PREFIX],
                               stdout=subprocess.PIPE, text=True)
        time.sleep(WARM_UP_S)
        watch = CpuWatch({"mosquitto": [broker.proc.pid], "publisher": [pub.pid],
                          "subscriber": [sub.pid]})
        m0 = watch.mark()
        sub.open()
        time.sleep(a.seconds)
        r = sub.close()
        m1 = watch.mark()
        out, _ = pub.communicate(timeout=60)
    finally:
        if pub and pub.poll() is None:
            pub.kill()
            pub.wait()
        sub.stop()
        broker.stop()
    cpu = watch.percent(m0, m1)
    asked = a.sensors * a.rate * (r["closed_at"] - r["opened_at"])
    print(f"floor: a bare publisher, {a.sensors} x {a.rate} Hz at QoS {a.qos} (no targets): "
          f"{r['frames']} frames of {asked:.0f} asked, lost {r['lost']}, latency p50 "
          f"{r['p50_ms']:.2f} ms, p99 {r['p99_ms']:.2f} ms; mosquitto {cpu['mosquitto']:.1f} %, "
          f"publisher {cpu['publisher']:.1f} %, subscriber {cpu['subscriber']:.1f} % of a core; "
          f"publisher {out.strip() or 'said nothing'} (exit {pub.returncode})", flush=True)


def subscriber_back(r, back_at):
    after = r["last_connect_at"] - back_at
    return "at once" if after < 0.05 else f"{after:.1f} s after it"


def dropped_said(mon, since):
    return sum(int(m.group(1)) for _, m in
               mon.said(r"(\d+) frames were dropped while it was away", since))


def reconnected_at(mon, since):
    said = mon.said(r"broker: connected to", since)
    return said[0][0] if said else None


def backlog_done(sub, back_at, seconds):
    """The report once frames flow again with none older than the stale limit
    for two seconds (the backlog is through); None when that takes longer than
    seconds."""
    def done():
        r = sub.report()
        now = time.time()
        flowing = r["last_at"] > back_at and now - r["last_at"] < 0.5
        caught = r["stale"] == 0 or now - r["stale_last_at"] > 2.0
        return r if flowing and caught and r["resumed_at"] > back_at else None
    return wait_for(done, seconds, 0.2)


def broker_loss(lines, mon, broker, sub, sub_bin, a):
    """The broker stopped for a while at full load and started again."""
    sub.open()
    time.sleep(2.0)
    lost_at = time.time()
    broker.stop()
    time.sleep(a.broker_loss_seconds)
    broker.start()
    back_at = time.time()
    limit = max(20.0, 4 * a.broker_loss_seconds)
    r = backlog_done(sub, back_at, limit)
    through = r is not None
    time.sleep(2.0)
    r = sub.close()
    again = reconnected_at(mon, back_at)
    away = (again or time.time()) - lost_at
    lines.add(f"broker stopped for {a.broker_loss_seconds:g} s: the monitor "
              + (f"reconnected {again - back_at:.1f} s after it was back "
                 f"({away:.1f} s away, ~{a.sensors * a.rate * away:.0f} frames to keep against "
                 f"its buffer of {a.buffer or buffer_bound(mon.bin_dir)})"
                 if again else "did not reconnect")
              + f", the subscriber {subscriber_back(r, back_at)}",
              again is not None, "reconnect after the broker loss")
    if not through:
        backlog = (f"not through {limit:g} s after the broker was back (frames still older than "
                   f"1 s on arrival: the broker takes less than is published)")
    elif again and r["stale"]:
        backlog = f"{r['stale_last_at'] - again:.1f} s after the reconnect"
    else:
        backlog = "with no frame older than 1 s on arrival"
    lines.add(f"the backlog at the subscriber {backlog}"
              + f"; over the loss {r['frames']} frames, {r['lost']} seq gaps, the monitor said "
              f"{dropped_said(mon, lost_at)} dropped while away in its log; out of order "
              f"{r['out_of_order']} (target 0), duplicates {r['duplicates']}",
              through and r["out_of_order"] == 0, "after the broker loss")
    kept = retained(sub_bin, broker.port, [f"{PREFIX}/+/state", f"{PREFIX}/monitor/+"],
                    a.sensors)
    lines.add(f"states retained after the reconnect: "
              f"{kept['retained_states']}, {kept['online']} online (target {a.sensors}); the "
              f"monitor's own topic reads \"{kept['monitor_state']}\" (target online)",
              kept["retained_states"] == a.sensors and kept["online"] == a.sensors and
              kept["monitor_state"] == "online", "states retained after the reconnect")


def lost_at_exit(mon):
    """What the monitor's last line counts lost, and its messages not delivered."""
    said = mon.said(r"stopped; (\d+) frames, rows or messages were lost")
    undelivered = mon.said(r"(\d+) messages not delivered at the end")
    return (int(said[-1][1].group(1)) if said else 0,
            int(undelivered[-1][1].group(1)) if undelivered else 0)


def outage_run(name, bin_dir, sub_bin, work, a):
    lines = Lines(name)
    qos = 1
    bound = a.buffer or buffer_bound(bin_dir)
    sims = Sims(bin_dir, a.sensors, a.sims)
    broker = Broker(work, broker_extra(a))
    broker.start()
    sub = BenchSubscriber(sub_bin, broker.port, [f"{PREFIX}/+/frame", f"{PREFIX}/+/state",
                                                 f"{PREFIX}/monitor/+"],
                          qos=1, client_id="scale-bench-outage", persistent=True)
    mon = None
    try:
        mon = Monitor(bin_dir, work, sims.ports, a.rate, qos, broker.port, a.buffer)
        if not wait_for(lambda: sub.report()["online"] >= a.sensors, STARTUP_TARGET_S * 3):
            lines.add(f"only {sub.report()['online']} of {a.sensors} online", False, "start-up")
        time.sleep(WARM_UP_S)
        watch = CpuWatch({"monitor": [mon.pid], "simulator": sims.pids})
        before = max(2.0, a.seconds / 2)
        m0 = watch.mark()
        sub.open()
        time.sleep(before)
        lost_at = time.time()
        broker.stop()  # SIGTERM: mosquitto keeps its store, the subscriber's session in it
        m1 = watch.mark()
        time.sleep(a.outage_seconds)
        memory_during, rss_during = peak_memory_mb(mon.pid), mon.rss_mb()
        broker.start()
        back_at = time.time()
        m2 = watch.mark()
        limit = max(30.0, 3 * a.outage_seconds)
        through = backlog_done(sub, back_at, limit) is not None
        m3 = watch.mark()
        time.sleep(max(2.0, a.seconds / 2))
        r = sub.close()
        m4 = watch.mark()
        memory_after, rss_after = peak_memory_mb(mon.pid), mon.rss_mb()
        again = reconnected_at(mon, back_at)
        dropped = dropped_said(mon, lost_at)
        elapsed, status = mon.stop(signal.SIGINT)
    finally:
        if mon:
            mon.kill()
        sub.stop()
        broker.stop()
        sims.stop()

    away = (again or back_at) - lost_at
    waiting = a.sensors * a.rate * away
    fits = waiting <= bound
    lines.add(f"buffer bound {bound} frames; {a.sensors} x {a.rate} Hz x {a.outage_seconds:g} s "
              f"= {a.sensors * a.rate * a.outage_seconds:.0f} frames, and with the monitor's "
              f"reconnect {away:.1f} s after the loss ~{waiting:.0f} waited: "
              + ("fits" if fits else "beyond the bound, the oldest dropped"), None)
    lines.add("the monitor " + (f"reconnected {again - back_at:.1f} s after the broker was back"
                                if again else "did not reconnect")
              + f"; the subscriber {subscriber_back(r, back_at)}",
              again is not None, "reconnect")
    asked = a.sensors * a.rate * (r["closed_at"] - r["opened_at"])
    counted = (r["monitor_dropped"] - r["monitor_dropped_at_open"]
               if r["monitor_dropped_at_open"] >= 0 else None)
    if fits:
        lines.add(f"lost (seq gaps) {r['lost']} (target 0 below the bound), the monitor counted "
                  f"{counted} dropped on its topic, said {dropped} in its log",
                  r["lost"] == 0 and counted == 0, "lost")
    else:
        lines.add(f"lost (seq gaps) {r['lost']}, the monitor counted {counted} dropped on its "
                  f"topic and said {dropped} in its log (target, the bound exceeded: every gap "
                  f"counted, gaps <= counted)", counted is not None and r["lost"] <= counted,
                  "lost")
        over_count(lines, r["lost"], counted)
    lines.add(f"frames {r['frames']} of ~{asked:.0f} asked over the window, "
              f"{r['sensors_framed']} of {a.sensors} sensors; out of order {r['out_of_order']} "
              f"(target 0); duplicates {r['duplicates']} (QoS 1 after a reconnect allows them)",
              r["out_of_order"] == 0 and r["sensors_framed"] == a.sensors, "in order")
    if not through:
        lines.add(f"backlog not through {limit:g} s after the broker was back (frames still "
                  f"older than 1 s on arrival)", False, "backlog")
    elif again and r["stale"]:
        lines.add(f"backlog ({r['stale']} frames older than 1 s on arrival) at the subscriber "
                  f"{r['stale_last_at'] - again:.1f} s after the reconnect (no target)", None)
    else:
        lines.add(f"backlog: {r['stale']} frames older than 1 s on arrival", None)
    during, catching, after = (watch.percent(m1, m2), watch.percent(m2, m3),
                               watch.percent(m3, m4))
    lines.add(f"monitor CPU: before {watch.percent(m0, m1)['monitor']:.1f} %, broker away "
              f"{during['monitor']:.1f} %, delivering the backlog {catching['monitor']:.1f} %, "
              f"after {after['monitor']:.1f} % of a core (target <= {CPU_TARGET:g} %)",
              max(during["monitor"], after["monitor"]) <= CPU_TARGET, "monitor CPU")
    lines.add(f"monitor memory: peak {memory_during:.1f} MB during the outage (RSS "
              f"{rss_during:.1f}), peak {memory_after:.1f} MB after (RSS {rss_after:.1f}) "
              f"(target <= {MEMORY_TARGET_MB:g} MB)", memory_after <= MEMORY_TARGET_MB,
              "peak memory")
    lines.add(f"Ctrl-C after: ended after {elapsed:.2f} s (target <= {EXIT_TARGET_S:g} s), "
              f"exit status {status} (target 0"
              + (", or 1 for the frames it dropped and said)" if counted else ")")
              + (f"; its last words: {last_words(mon)}" if status else ""),
              elapsed <= EXIT_TARGET_S and (status == 0 or (bool(counted) and status == 1)),
              "Ctrl-C")
    lines.add(f"machine: {after['machine']:.1f} of {os.cpu_count()} CPUs busy after the "
              f"outage, {max(0.0, after['others']):.1f} of them outside the monitor and the "
              f"simulator", None)
    lines.print(f"{a.sensors} sensors x {a.rate} Hz, QoS 1, broker away {a.outage_seconds:g} s")
    return lines


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("bin_dir")
    mode = ap.add_mutually_exclusive_group(required=True)
    mode.add_argument("--scale", action="store_true")
    mode.add_argument("--outage", action="store_true")
    ap.add_argument("--sensors", type=int)
    ap.add_argument("--rate", type=int, default=20)
    ap.add_argument("--seconds", type=float, default=10)
    ap.add_argument("--qos", type=int, choices=(0, 1), default=1)
    ap.add_argument("--sub-qos", type=int, choices=(0, 1), default=0,
                    help="--scale: the subscriber's QoS (default 0: less work for the broker)")
    ap.add_argument("--gather-us", type=int, default=1000,
                    help="--scale: the subscriber lets a short read gather this long")
    ap.add_argument("--no-floor", action="store_true",
                    help="--scale: no bare publisher's run first (the broker's own cost)")
    ap.add_argument("--sims", type=int, default=1, help="simulator processes (default 1)")
    ap.add_argument("--buffer", type=int, help="the monitor's --buffer (default its own)")
    ap.add_argument("--broker-inflight", type=int, metavar="N",
                    help="the broker's max_inflight_messages, its receive maximum at QoS 1 "
                         "(default mosquitto's, 20; a plant at this rate sets 1000)")
    ap.add_argument("--broker-loss-seconds", type=float, default=5.0,
                    help="--scale: the broker away this long (0: not)")
    ap.add_argument("--outage-seconds", type=float, default=10.0)
    ap.add_argument("--unreachable", type=int, default=0, metavar="N",
                    help="--scale: N hosts that never answer a connect, listed first")
    ap.add_argument("--baseline", help="another build's bin directory, run the same after")
    ap.add_argument("--keep", metavar="DIR", help="keep the logs in DIR (new or empty)")
    a = ap.parse_args()
    if a.sensors is None:
        a.sensors = 2000 if a.scale else 500
    if a.sensors < 1 or a.sensors > 9999 or a.rate < 1 or a.seconds <= 0:
        ap.error("--sensors 1 to 9999, --rate and --seconds above 0")
    if a.unreachable < 0 or a.unreachable > 5000 or (a.unreachable and not a.scale):
        ap.error("--unreachable 0 to 5000, with --scale only")
    builds = [("this build", a.bin_dir)] + ([("baseline", a.baseline)] if a.baseline else [])
    run = scale_run if a.scale else outage_run
    results = []
    if a.keep:
        os.makedirs(a.keep, exist_ok=True)
        if os.listdir(a.keep):
            ap.error(f"--keep {a.keep}: not empty")
    with contextlib.nullcontext(a.keep) if a.keep else tempfile.TemporaryDirectory() as work:
        if a.scale and not a.no_floor:
            os.mkdir(os.path.join(work, "floor"))
            floor_run(a.bin_dir, os.path.join(work, "floor"), a)
        for name, bin_dir in builds:
            run_dir = os.path.join(work, name.split()[0])
            os.mkdir(run_dir)
            results.append(run(name, bin_dir, a.bin_dir, run_dir, a))
    missed = results[0].missed
    print(f"{'all targets met' if not missed else 'targets missed: ' + ', '.join(missed)}; "
          f"machine load {os.getloadavg()[0]:.2f} (1-minute average) on {os.cpu_count()} CPUs",
          flush=True)
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
