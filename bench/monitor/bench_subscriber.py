"""kld7q-bench-subscriber driven from a benchmark: one process on the broker,
counting within windows the benchmark opens and closes (bench/subscriber/main.cpp
says what it counts)."""
import json
import os
import subprocess
import sys
import threading
import time


def subscriber_path(bin_dir):
    return os.path.join(bin_dir, "kld7q-bench-subscriber")


class BenchSubscriber:
    def __init__(self, bin_dir, port, topics, qos=1, client_id="kld7q-bench-subscriber",
                 persistent=False, stale_ms=1000, gather_us=0, ready_seconds=20):
        command = [subscriber_path(bin_dir), str(port), "--qos", str(qos),
                   "--client-id", client_id, "--stale-ms", str(stale_ms),
                   "--gather-us", str(gather_us)]
        for topic in topics:
            command += ["--topic", topic]
        if persistent:
            command.append("--persistent")
        self.proc = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     text=True, bufsize=1)
        self.pid = self.proc.pid
        self.lines = []
        self.cond = threading.Condition()
        self.errors = []
        threading.Thread(target=self._read, daemon=True).start()
        if not self._next(lambda line: line == "READY", ready_seconds):
            self.stop()
            sys.exit(f"kld7q-bench-subscriber did not subscribe on port {port}: {self.errors}")

    def _read(self):
        for line in self.proc.stdout:
            line = line.strip()
            with self.cond:
                if line.startswith('{"error"'):
                    self.errors.append(line)
                else:
                    self.lines.append(line)
                self.cond.notify_all()
        with self.cond:
            self.lines.append(None)  # ended
            self.cond.notify_all()

    def _next(self, accept, seconds):
        until = time.time() + seconds
        with self.cond:
            while True:
                while self.lines:
                    line = self.lines.pop(0)
                    if line is None:
                        self.lines.append(None)
                        return None
                    if accept(line):
                        return line
                left = until - time.time()
                if left <= 0:
                    return None
                self.cond.wait(left)

    def _ask(self, command, seconds=30):
        self.proc.stdin.write(command + "\n")
        self.proc.stdin.flush()
        line = self._next(lambda line: line.startswith("{"), seconds)
        if line is None:
            sys.exit(f"kld7q-bench-subscriber did not answer '{command}'")
        return json.loads(line)

    def open(self):
        self._ask("open")

    def close(self):
        """Ends the window; its report."""
        return self._ask("close")

    def report(self):
        return self._ask("report")

    def detail(self):
        """sensor -> [frames, lost, duplicates, out of order] of the window."""
        return self._ask("detail")

    def stop(self):
        if self.proc.poll() is None:
            try:
                self.proc.stdin.write("quit\n")
                self.proc.stdin.close()
            except OSError:
                pass
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
