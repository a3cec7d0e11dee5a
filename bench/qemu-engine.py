# The QEMU engine against bare QEMU, in one run: the same guest started by kivotos and by the
# very command the engine builds (taken from its trace), saved and restored by kivotos and by
# bare QMP migrate to and from a file. Prints medians and the ratios, and the memory of the
# program beside QEMU's. Standard library only (Debian's /usr/bin/python3).
# The Linux test guest's whole boot (process start to its READY line, with and without Secure
# Boot) is measured the same way, beside the small guest's.
#   qemu-engine.py KIVOTOS GUEST_FOLDER LINUX_GUEST_FOLDER WORK_FOLDER RUNS
import array
import json
import os
import re
import shlex
import shutil
import socket
import statistics
import subprocess
import sys
import threading
import time

kivotos, guest, linux_guest, work, runs = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5])
runtime = os.environ.get("XDG_RUNTIME_DIR")
pipes = os.path.join(runtime, "kivotos-pipes") if runtime else "/tmp/kivotos-pipes-%d" % os.getuid()
com = os.path.join(pipes, "Bench.ComPort1")
READY = b"KIVOTOS GUEST READY"
LINUX_READY = b"KIVOTOS LINUX READY"


def write_config(path, secure_boot=False):
    config = {"Kivotos": {"Type": "VirtualMachine", "Version": 1, "GuestType": "Linux", "Name": "Bench",
                          "ProcessorCount": 1, "MemorySize": 512, "SecureBoot": secure_boot, "Tpm": False,
                          "ComPorts": {"UefiConsole": "ComPort1", "ComPort1": "\\\\.\\pipe\\Bench.ComPort1"},
                          "ScsiDevices": [{"Type": "VirtualDisk", "Path": "Bench.raw"}]}}
    open(path, "wb").write(b"\xef\xbb\xbf" + json.dumps(config).encode())


def wait_line(path, start, needle=READY, timeout=120):
    """Connects to a COM socket (as soon as it exists) and returns the time the line arrives."""
    deadline = start + timeout
    while True:
        try:
            connection = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            connection.connect(path)
            break
        except OSError:
            if time.monotonic() > deadline:
                raise RuntimeError("no COM socket at " + path)
            time.sleep(0.002)
    data = b""
    while needle not in data:
        chunk = connection.recv(65536)
        if not chunk:
            raise RuntimeError("COM closed before the line")
        data += chunk
    return time.monotonic(), connection


def memory_kib(pid, key):
    for line in open("/proc/%d/status" % pid):
        if line.startswith(key + ":"):
            return int(line.split()[1])
    return 0


def run_kivotos(folder, scenario, marks):
    """Runs the program; returns (times of trace marks, ready time, start time, process, trace lines)."""
    open(os.path.join(folder, "run.scenario"), "w").write(scenario)
    env = dict(os.environ, KIVOTOS_HOST_ENGINE="qemu", KIVOTOS_HOST_TRACE="1",
               KIVOTOS_HOST_STATE=os.path.join(folder, "host"),
               KIVOTOS_USER_SCENARIO=os.path.join(folder, "run.scenario"))
    start = time.monotonic()
    process = subprocess.Popen([kivotos, os.path.join(folder, "Bench.kvt")], stderr=subprocess.PIPE, env=env)
    seen, lines = {}, []

    def read():
        for raw in process.stderr:
            line = raw.decode("utf-8", "replace").rstrip("\n")
            lines.append(line)
            for mark in marks:
                if mark not in seen and re.search(mark, line):
                    seen[mark] = time.monotonic()

    reader = threading.Thread(target=read)
    reader.start()
    return start, process, seen, lines, reader


class Qmp:
    def __init__(self, path, deadline=30):
        end = time.monotonic() + deadline
        while True:
            try:
                self.socket = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                self.socket.connect(path)
                break
            except OSError:
                if time.monotonic() > end:
                    raise
                time.sleep(0.001)
        self.buffer = b""
        self.read()
        self.execute("qmp_capabilities")

    def read(self):
        while b"\n" not in self.buffer:
            self.buffer += self.socket.recv(65536)
        line, self.buffer = self.buffer.split(b"\n", 1)
        return json.loads(line)

    def execute(self, command, arguments=None, fd=None):
        message = json.dumps({"execute": command, **({"arguments": arguments} if arguments else {})}).encode() + b"\n"
        if fd is None:
            self.socket.sendall(message)
        else:
            socket.send_fds(self.socket, [message], [fd])
        while True:
            reply = self.read()
            if "event" in reply:
                continue
            if "error" in reply:
                raise RuntimeError(command + ": " + reply["error"]["desc"])
            return reply.get("return")

    def migrated(self):
        while self.execute("query-migrate").get("status") not in ("completed", "failed"):
            time.sleep(0.002)


def bare_command(lines, folder, variables="/usr/share/OVMF/OVMF_VARS_4M.fd"):
    """The QEMU command from the engine's trace, with its working folder replaced by ours."""
    line = next(l for l in lines if "qemu-system-x86_64 '" in l)
    words = shlex.split(line[line.index("/usr/bin/qemu-system-x86_64"):])
    engine_folder = re.search(r"path=(\S+)/qmp\.sock", line).group(1)
    words = [w.replace(engine_folder, folder) for w in words]
    shutil.copy(variables, os.path.join(folder, "vars.fd"))
    return words


def linux_boot(folder, secure_boot, results):
    """The Linux guest booted by kivotos, then by the same QEMU command bare (on a fresh copy
    of the same variable store): start to its READY line."""
    shutil.copy(os.path.join(linux_guest, "linux.raw"), os.path.join(folder, "Bench.raw"))
    write_config(os.path.join(folder, "Bench.kvt"), secure_boot)
    kind = "secure boot" if secure_boot else "plain boot"
    start, process, seen, lines, reader = run_kivotos(folder, "wait-state Running\n", [])
    ready, serial = wait_line(com, start, LINUX_READY, timeout=300)
    results["kivotos linux " + kind].append(ready - start)
    serial.sendall(b"poweroff\r\n")
    process.wait()
    reader.join()
    variables = "/usr/share/OVMF/OVMF_VARS_4M.ms.fd" if secure_boot else "/usr/share/OVMF/OVMF_VARS_4M.fd"
    qemu, qmp, ready = bare_boot(bare_command(lines, folder, variables), folder, LINUX_READY)
    results["bare linux " + kind].append(ready)
    qmp.execute("quit")
    qemu.wait()


def bare_boot(command, folder, needle):
    """Starts the bare command and lets it run; (QEMU, its monitor, start to `needle`)."""
    for name in os.listdir(folder):
        if name.endswith(".sock"):
            os.unlink(os.path.join(folder, name))
    start = time.monotonic()
    qemu = subprocess.Popen(command, stderr=subprocess.DEVNULL)
    qmp = Qmp(os.path.join(folder, "qmp.sock"))
    qmp.execute("cont")
    ready, serial = wait_line(os.path.join(folder, "com0.sock"), start, needle, timeout=300)
    return qemu, qmp, ready - start


def bare_run(command, folder, results):
    qemu, qmp, ready = bare_boot(command, folder, READY)
    results["bare start"].append(ready)
    time.sleep(1)
    qmp.execute("stop")
    qmp.execute("migrate-set-parameters", {"max-bandwidth": 1 << 40})
    saved = os.path.join(folder, "bare.migration")
    with open(saved, "wb") as file:
        begin = time.monotonic()
        qmp.execute("getfd", {"fdname": "save"}, fd=file.fileno())
        qmp.execute("migrate", {"uri": "fd:save"})
        qmp.migrated()
        os.fsync(file.fileno())
        results["bare save"].append(time.monotonic() - begin)
    qmp.execute("quit")
    qemu.wait()
    for name in os.listdir(folder):
        if name.endswith(".sock"):
            os.unlink(os.path.join(folder, name))
    begin = time.monotonic()
    qemu = subprocess.Popen(command + ["-incoming", "defer"], stderr=subprocess.DEVNULL)
    qmp = Qmp(os.path.join(folder, "qmp.sock"))
    with open(saved, "rb") as file:
        qmp.execute("getfd", {"fdname": "incoming"}, fd=file.fileno())
        qmp.execute("migrate-incoming", {"uri": "fd:incoming"})
        qmp.migrated()
    results["bare restore"].append(time.monotonic() - begin)
    qmp.execute("quit")
    qemu.wait()


results = {key: [] for key in ("kivotos start", "bare start", "kivotos save", "bare save", "kivotos restore",
                               "bare restore", "kivotos memory", "qemu memory",
                               "kivotos linux plain boot", "bare linux plain boot",
                               "kivotos linux secure boot", "bare linux secure boot")}
for run in range(runs):
    folder = os.path.join(work, "run%d" % run)
    os.makedirs(folder)
    shutil.copy(os.path.join(guest, "guest.raw"), os.path.join(folder, "Bench.raw"))
    write_config(os.path.join(folder, "Bench.kvt"))
    scenario = "wait-state Running\nwait 12000\nclose \"Bench - Kivotos\"\nclick \"Close the virtual machine\" SuspendButton\nwait-closed \"Bench - Kivotos\"\n"
    start, process, seen, lines, reader = run_kivotos(folder, scenario, ["-> Paused", "Paused -> Saved"])
    ready, serial = wait_line(com, start)
    results["kivotos start"].append(ready - start)
    time.sleep(0.5)
    record = json.loads(open(os.path.join(folder, "Bench.vmrs"), "rb").read()[32:])
    results["kivotos memory"].append(memory_kib(process.pid, "VmHWM"))
    results["qemu memory"].append(memory_kib(record["Pid"], "VmRSS"))
    process.wait()
    reader.join()
    results["kivotos save"].append(seen["Paused -> Saved"] - seen["-> Paused"])
    command = bare_command(lines, folder)

    scenario = "wait-state Running\nclose \"Bench - Kivotos\"\nclick \"Close the virtual machine\" PowerOffButton\nwait-closed \"Bench - Kivotos\"\n"
    start, process, seen, lines, reader = run_kivotos(folder, scenario, ["qemu-system-x86_64 '", "restored from"])
    process.wait()
    reader.join()
    results["kivotos restore"].append(seen["restored from"] - seen["qemu-system-x86_64 '"])
    bare_run(command, folder, results)
    for secure_boot in (False, True):
        folder = os.path.join(work, "linux%d-%d" % (run, secure_boot))
        os.makedirs(folder)
        linux_boot(folder, secure_boot, results)

median = {key: statistics.median(values) for key, values in results.items()}
for what in ("start", "save", "restore"):
    k, b = median["kivotos " + what], median["bare " + what]
    print("%-8s kivotos %8.1f ms   bare %8.1f ms   ratio %.3f" % (what, k * 1000, b * 1000, k / b))
for kind in ("plain boot", "secure boot"):
    k, b = median["kivotos linux " + kind], median["bare linux " + kind]
    print("linux, %-11s kivotos %8.1f ms   bare %8.1f ms   ratio %.3f" % (kind, k * 1000, b * 1000, k / b))
print("memory   kivotos %8.1f MiB (peak)   qemu %8.1f MiB (resident)" % (median["kivotos memory"] / 1024, median["qemu memory"] / 1024))
