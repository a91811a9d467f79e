#!/usr/bin/env python3
"""The monitor's service unit as systemd reads it, checked without systemd running.

    check_unit.py UNIT KLD7Q KLD7Q-SIM

1. systemd-analyze verify, in a root of its own: no warning, a program at the unit's path.
2. systemd-analyze security --offline: the exposure at most MAX_EXPOSURE.
3. The unit's command line, expanded as systemd does for one instance (its files as the
   README lays them out, the state and credentials directories, the credential the unit
   sets when no password file is there), starts the monitor: a simulated sensor named in
   the targets file reaches a private mosquitto and a CSV file in the state directory,
   and SIGTERM ends it with status 0.

Without systemd-analyze (Debian package systemd) it is skipped with status 77.
"""
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

MAX_EXPOSURE = 2.0
INSTANCE = "line3"
SKIPPED = 77


def fail(message):
    print(f"FAIL: {message}", file=sys.stderr)
    sys.exit(1)


def unit_settings(text):
    """Every Key=value of the unit in order, as (key, value)."""
    return [tuple(line.split("=", 1)) for line in text.splitlines()
            if "=" in line and not line.startswith(("#", ";"))]


def verify(unit, work):
    root = os.path.join(work, "root")
    units = os.path.join(root, "usr/lib/systemd/system")
    # The host's units: the targets the unit is ordered after and wanted by (/lib is
    # /usr/lib on a merged system).
    for host_units in sorted({os.path.realpath(d) for d in ("/lib/systemd/system",
                                                            "/usr/lib/systemd/system")}):
        if os.path.isdir(host_units):
            shutil.copytree(host_units, units, symlinks=True, dirs_exist_ok=True)
    os.makedirs(os.path.join(root, "etc/systemd/system"), exist_ok=True)
    shutil.copy(unit, os.path.join(root, "etc/systemd/system"))
    # verify asks only that the program's path is executable; the real one runs in part 3.
    program = dict(unit_settings(open(unit).read()))["ExecStart"].split()[0]
    stub = root + program
    os.makedirs(os.path.dirname(stub), exist_ok=True)
    with open(stub, "w") as f:
        f.write("#!/bin/sh\n")
    os.chmod(stub, 0o755)
    run = subprocess.run(["systemd-analyze", "verify", "--man=no", f"--root={root}",
                          f"kld7q-monitor@{INSTANCE}.service"], capture_output=True, text=True)
    said = (run.stdout + run.stderr).strip()
    if run.returncode != 0 or said:
        fail(f"systemd-analyze verify (status {run.returncode}): {said}")
    print("verify: no warning")


def exposure(unit):
    run = subprocess.run(["systemd-analyze", "security", "--offline=true",
                          f"--threshold={round(MAX_EXPOSURE * 10)}", unit],
                         capture_output=True, text=True)
    found = re.search(r"Overall exposure level for \S+: ([0-9.]+) (\S+)", run.stdout)
    if not found:
        fail(f"systemd-analyze security gave no exposure level: {run.stdout}{run.stderr}")
    print(f"exposure: {found.group(1)} {found.group(2)} (at most {MAX_EXPOSURE})")
    if run.returncode != 0:
        print(run.stdout)
        fail(f"exposure {found.group(1)} is above {MAX_EXPOSURE}")


def expand(exec_start, variables):
    """ExecStart's words as systemd makes them: ${NAME} is one word's part, $NAME alone
    is its value split at white space."""
    if any(c in exec_start for c in "\"'\\"):
        fail("ExecStart has quotes or escapes, which this check does not expand")
    words = []
    for word in exec_start.split():
        alone = re.fullmatch(r"\$([A-Za-z_][A-Za-z0-9_]*)", word)
        if alone:
            words += variables.get(alone.group(1), "").split()
            continue
        for name in re.findall(r"\$\{([A-Za-z_][A-Za-z0-9_]*)\}", word):
            if name not in variables:
                fail(f"ExecStart names ${{{name}}}, which systemd would leave empty")
            word = word.replace(f"${{{name}}}", variables[name])
        words.append(word)
    return words


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_until(condition, seconds, what):
    until = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > until:
            fail(f"no {what} within {seconds} s")
        time.sleep(0.05)


def reachable(port):
    with socket.socket() as s:
        return s.connect_ex(("127.0.0.1", port)) == 0


def start_monitor(unit, kld7q, sim, work, children):
    text = open(unit).read()
    settings = unit_settings(text)
    exec_start = dict(settings)["ExecStart"]
    if re.search(r"%[^i]", exec_start):
        fail("ExecStart uses a specifier other than %i, which this check does not expand")

    sensor = subprocess.Popen([sim, "--tcp-port", "0"], stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    children.append(sensor)
    port = None
    for line in sensor.stdout:
        if line.startswith("TCP "):
            port = int(line.rsplit(":", 1)[1])
        if line.startswith("READY"):
            break
    if port is None:
        fail("kld7q-sim did not start")

    broker_port = free_port()
    conf = os.path.join(work, "mosquitto.conf")
    with open(conf, "w") as f:
        f.write(f"listener {broker_port} 127.0.0.1\nallow_anonymous true\nuser root\n")
    children.append(subprocess.Popen(["mosquitto", "-c", conf], stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL))
    wait_until(lambda: reachable(broker_port), 20, "broker")

    # The instance's files where the README puts them in /etc/kld7q/.
    etc = os.path.join(work, "etc/kld7q")
    os.makedirs(etc)
    with open(os.path.join(etc, f"{INSTANCE}.targets"), "w") as f:
        f.write(f"cell1 = 127.0.0.1:{port}\n")
    variables = {"KLD7Q_MQTT": f"mqtt://127.0.0.1:{broker_port}",
                 "KLD7Q_MONITOR_ARGS": "--rate 20 --qos 1"}
    # No password file: the credential the unit sets in its place.
    credentials = os.path.join(work, "credentials")
    os.makedirs(credentials)
    for key, value in settings:
        if key == "SetCredential":
            name, data = value.split(":", 1)
            with open(os.path.join(credentials, name), "wb") as f:
                f.write(data.encode().decode("unicode_escape").encode())
    state = os.path.join(work, "state", INSTANCE)
    os.makedirs(state)
    variables.update(STATE_DIRECTORY=state, CREDENTIALS_DIRECTORY=credentials)

    exec_start = exec_start.replace("%i", INSTANCE).replace("/etc/kld7q/", etc + "/")
    command = [kld7q] + expand(exec_start, variables)[1:]
    print("monitor:", " ".join(command))

    subscriber = subprocess.Popen(["mosquitto_sub", "-h", "127.0.0.1", "-p", str(broker_port),
                                   "-t", "kld7q/cell1/frame", "-C", "1", "-W", "60"],
                                  stdout=subprocess.PIPE, text=True)
    children.append(subscriber)
    log = open(os.path.join(work, "monitor.log"), "w+")
    # The environment systemd gives: the unit's own variables, not the password variable.
    environment = {k: v for k, v in os.environ.items() if k != "KLD7Q_MQTT_PASSWORD"}
    for key, value in settings:
        if key == "Environment":
            environment.update(pair.split("=", 1) for pair in value.split())
    monitor = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=log, env=environment)
    children.append(monitor)
    return monitor, subscriber, state, log


def runs_the_monitor(unit, kld7q, sim, work, children):
    monitor, subscriber, state, log = start_monitor(unit, kld7q, sim, work, children)

    def said():
        log.seek(0)
        return log.read()

    def recorded():
        if monitor.poll() is not None:
            fail(f"the monitor ended with status {monitor.returncode}:\n{said()}")
        files = [f for f in os.listdir(state) if f.startswith("cell1_") and f.endswith(".csv")]
        return files and open(os.path.join(state, files[0])).read().count("\n") >= 2

    frame, _ = subscriber.communicate(timeout=90)
    if '"seq"' not in frame:
        fail(f"no frame of cell1 at the broker:\n{said()}")
    wait_until(recorded, 60, "CSV row of cell1 in the state directory")
    monitor.send_signal(signal.SIGTERM)
    status = monitor.wait(timeout=30)
    if status != 0:
        fail(f"SIGTERM ended the monitor with status {status}:\n{said()}")
    print("monitor: the unit's command line publishes and records; SIGTERM ends it with 0")


def main():
    unit, kld7q, sim = sys.argv[1:4]
    if shutil.which("systemd-analyze") is None:
        print("SKIP: systemd-analyze is missing (Debian package systemd): unit not checked")
        return SKIPPED
    children = []
    with tempfile.TemporaryDirectory() as work:
        try:
            verify(unit, work)
            exposure(unit)
            runs_the_monitor(unit, kld7q, sim, work, children)
        finally:
            for child in children:
                if child.poll() is None:
                    child.kill()
                    child.wait()
    return 0


if __name__ == "__main__":
    sys.exit(main())
