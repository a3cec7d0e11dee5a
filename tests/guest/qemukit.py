"""Small helpers the recipe proof uses to drive QEMU, qemu-storage-daemon and swtpm: QMP, COM1, child processes."""
import ctypes
import json
import os
import re
import select
import signal
import socket
import subprocess
import time

PR_SET_PDEATHSIG = 1
_libc = ctypes.CDLL(None, use_errno=True)


def _die_with_parent(parent_pid):
    """Runs in the child between fork and exec: the kernel kills it when the thread that forked it ends."""
    if _libc.prctl(PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0) != 0:
        os._exit(127)
    # The parent may have died before the prctl took effect; then nobody would ever send the signal.
    if os.getppid() != parent_pid:
        os._exit(127)


class Child:
    """A child process that cannot outlive us, with a pid fd to learn of its end without polling."""

    def __init__(self, argv, log_path, pass_fds=(), cwd=None):
        self.argv = argv
        self.log_path = log_path
        self._log = open(log_path, "wb")
        parent = os.getpid()
        self.process = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=self._log, stderr=subprocess.STDOUT,
                                        preexec_fn=lambda: _die_with_parent(parent), pass_fds=pass_fds,
                                        cwd=cwd)
        self.pid = self.process.pid
        self.pidfd = os.pidfd_open(self.pid)

    def wait_exit(self, timeout):
        """True when the process ended within timeout (the pid fd turns readable), then reaps it."""
        ready, _, _ = select.select([self.pidfd], [], [], timeout)
        if not ready:
            return False
        self.process.wait()
        return True

    def log(self):
        with open(self.log_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def close(self):
        """Kills the process if it still runs; safe to call again."""
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        if self.pidfd is not None:
            os.close(self.pidfd)
            self.pidfd = None
        self._log.close()


def wait_for_path(path, timeout, child=None):
    deadline = time.monotonic() + timeout
    while not os.path.exists(path):
        if child is not None and child.process.poll() is not None:
            raise RuntimeError(f"{child.argv[0]} exited ({child.process.returncode}): {child.log()}")
        if time.monotonic() > deadline:
            raise TimeoutError(f"{path} did not appear")
        time.sleep(0.005)


class QmpError(Exception):
    def __init__(self, error):
        super().__init__(f"{error.get('class')}: {error.get('desc')}")
        self.error_class = error.get("class")
        self.desc = error.get("desc")


class Qmp:
    """One QMP session: the greeting, qmp_capabilities, commands (optionally carrying an fd) and events."""

    def __init__(self, path, timeout=10, child=None):
        wait_for_path(path, timeout, child)
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(timeout)
        self.sock.connect(path)
        self._buffer = b""
        self.events = []
        self.transcript = []
        self.greeting = self._read()
        self.execute("qmp_capabilities")

    def _read(self):
        while b"\n" not in self._buffer:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise EOFError("QMP connection closed")
            self._buffer += chunk
        line, self._buffer = self._buffer.split(b"\n", 1)
        message = json.loads(line)
        self.transcript.append(("<-", message))
        return message

    def execute(self, command, arguments=None, fd=None, timeout=60):
        request = {"execute": command}
        if arguments is not None:
            request["arguments"] = arguments
        data = json.dumps(request).encode() + b"\n"
        self.transcript.append(("->", request))
        if fd is None:
            self.sock.sendall(data)
        else:
            # SCM_RIGHTS must ride on the same sendmsg as (part of) the command that consumes it.
            socket.send_fds(self.sock, [data], [fd])
        self.sock.settimeout(timeout)
        while True:
            message = self._read()
            if "event" in message:
                self.events.append(message)
                continue
            if "error" in message:
                raise QmpError(message["error"])
            return message.get("return")

    def wait_event(self, name, timeout, match=None):
        """Returns the first event called name (already received or arriving within timeout)."""
        deadline = time.monotonic() + timeout
        while True:
            for i, event in enumerate(self.events):
                if event["event"] == name and (match is None or match(event)):
                    return self.events.pop(i)
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                raise TimeoutError(f"no {name} event")
            self.sock.settimeout(remaining)
            try:
                message = self._read()
            except socket.timeout:
                raise TimeoutError(f"no {name} event") from None
            if "event" in message:
                self.events.append(message)

    def close(self):
        self.sock.close()


class Serial:
    """COM1 on a Unix socket: reads whole lines, sends commands."""

    def __init__(self, path, timeout=10, child=None):
        wait_for_path(path, timeout, child)
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect(path)
        self._buffer = b""
        self.lines = []

    def read_line(self, pattern, timeout):
        """Returns (match, seconds waited) for the first line matching pattern; earlier lines are kept in lines."""
        regex = re.compile(pattern)
        start = time.monotonic()
        deadline = start + timeout
        while True:
            while b"\n" in self._buffer:
                raw, self._buffer = self._buffer.split(b"\n", 1)
                line = raw.rstrip(b"\r").decode("latin-1")
                self.lines.append(line)
                found = regex.search(line)
                if found:
                    return found, time.monotonic() - start
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                raise TimeoutError(f"no line matching {pattern!r}; got {self.lines[-5:]!r}")
            self.sock.settimeout(remaining)
            try:
                chunk = self.sock.recv(4096)
            except socket.timeout:
                continue
            if not chunk:
                raise EOFError(f"serial closed; got {self.lines[-5:]!r}")
            self._buffer += chunk

    def ask(self, command, pattern, timeout=5):
        self.sock.sendall(command.encode() + b"\n")
        return self.read_line(pattern, timeout)[0]

    def close(self):
        self.sock.close()


def read_ppm(path):
    """Returns (width, height, rgb bytes) of a binary P6 screendump."""
    with open(path, "rb") as f:
        data = f.read()
    fields = []
    pos = 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        start = pos
        while not data[pos:pos + 1].isspace():
            pos += 1
        fields.append(data[start:pos])
    if fields[0] != b"P6" or fields[3] != b"255":
        raise ValueError(f"{path}: not an 8-bit P6 image")
    return int(fields[1]), int(fields[2]), data[pos + 1:]


def pixel(image, x, y):
    width, _, rgb = image
    i = (y * width + x) * 3
    return rgb[i], rgb[i + 1], rgb[i + 2]
