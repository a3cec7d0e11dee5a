"""Runs each item of the QEMU recipe against the test guest and prints PASS or FAIL with what it measured."""
import fcntl
import os
import select
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from machine import Machine, StorageDaemon, Tpm, export_document, image_nodes  # noqa: E402
from qemukit import Child, QmpError, pixel, read_ppm  # noqa: E402

READY = r"KIVOTOS GUEST READY boot=(\d+)"
CHECKS = []
TIMES = {"boot-first-line": [], "boot-ready": []}


def check(function):
    CHECKS.append(function)
    return function


class Context:
    def __init__(self, guest_dir):
        # Sockets stay in a short plain folder (sun_path holds 107 bytes); everything the user names
        # (images, firmware variables, TPM state) goes in a folder whose name needs quoting everywhere.
        self.run_dir = tempfile.mkdtemp(prefix="kvt-recipe-", dir="/tmp")
        self.user_dir = os.path.join(self.run_dir, 'a, b "c" é')
        os.makedirs(self.user_dir)
        for name in ("guest.vhdx", "guest.vhd", "guest.raw", "extra.iso"):
            shutil.copyfile(os.path.join(guest_dir, name), os.path.join(self.user_dir, name))
        self.opened = []
        self.boots = {}

    def path(self, name):
        return os.path.join(self.user_dir, name)

    def keep(self, thing):
        self.opened.append(thing)
        return thing

    def close_all(self):
        while self.opened:
            self.opened.pop().close()


def boot(machine, timeout=30):
    """cont on a machine created paused; returns the boot counter once the guest is ready."""
    start = time.monotonic()
    machine.qmp.execute("cont")
    machine.qmp.wait_event("RESUME", 5)
    machine.serial.read_line(r".", timeout)
    first = time.monotonic() - start
    found, _ = machine.serial.read_line(READY, timeout)
    ready = time.monotonic() - start
    TIMES["boot-first-line"].append(first)
    TIMES["boot-ready"].append(ready)
    return int(found.group(1))


def count(machine):
    return int(machine.serial.ask("count", r"^COUNT (\d+)$").group(1))


def expect(condition, text):
    if not condition:
        raise AssertionError(text)


def save_to_file(machine, path):
    """stop, then migrate into a file handed over as an fd (getfd + SCM_RIGHTS); returns seconds taken."""
    start = time.monotonic()
    machine.qmp.execute("stop")
    machine.qmp.wait_event("STOP", 5)
    # The default cap (128 MiB/s in 7.2) is meant for live migration over a network; a file takes what it can.
    machine.qmp.execute("migrate-set-parameters", {"max-bandwidth": 1 << 40})
    machine.qmp.execute("migrate-set-capabilities", {"capabilities": [{"capability": "events", "state": True}]})
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC | os.O_CLOEXEC, 0o600)
    try:
        machine.qmp.execute("getfd", {"fdname": "save"}, fd=fd)
    finally:
        os.close(fd)
    machine.qmp.execute("migrate", {"uri": "fd:save"})
    event = machine.qmp.wait_event("MIGRATION", 60, lambda e: e["data"]["status"] in ("completed", "failed"))
    expect(event["data"]["status"] == "completed", f"migration {event['data']['status']}: "
                                                   f"{machine.qmp.execute('query-migrate')}")
    return time.monotonic() - start


def restore_from_file(machine, path):
    """On a machine started with -incoming defer: migrate-incoming from an fd; returns seconds to paused."""
    start = time.monotonic()
    machine.qmp.execute("migrate-set-capabilities", {"capabilities": [{"capability": "events", "state": True}]})
    fd = os.open(path, os.O_RDONLY | os.O_CLOEXEC)
    try:
        machine.qmp.execute("getfd", {"fdname": "restore"}, fd=fd)
    finally:
        os.close(fd)
    machine.qmp.execute("migrate-incoming", {"uri": "fd:restore"})
    event = machine.qmp.wait_event("MIGRATION", 60, lambda e: e["data"]["status"] in ("completed", "failed"))
    expect(event["data"]["status"] == "completed", f"incoming migration {event['data']['status']}")
    return time.monotonic() - start


@check
def accelerator(ctx):
    """A usable KVM needs /dev/kvm to open, KVM_GET_API_VERSION == 12 and vmx or svm among the CPU flags."""
    KVM_GET_API_VERSION = 0xAE00
    api = None
    try:
        fd = os.open("/dev/kvm", os.O_RDWR | os.O_CLOEXEC)
        try:
            api = fcntl.ioctl(fd, KVM_GET_API_VERSION)
        finally:
            os.close(fd)
    except OSError as error:
        api = f"unavailable ({error.strerror})"
    with open("/proc/cpuinfo") as f:
        flags = set()
        for line in f:
            if line.startswith("flags"):
                flags |= set(line.split(":", 1)[1].split())
    virt = sorted(flags & {"vmx", "svm"})
    usable = api == 12 and bool(virt)
    hypervisor = "hypervisor" in flags
    return (f"/dev/kvm api={api}, cpu virtualization flags={virt or 'none'}, running under a hypervisor="
            f"{hypervisor} -> {'kvm' if usable else 'tcg'}")


@check
def lifecycle(ctx):
    """Created paused, cont, stop freezes the counter, direct VHDX blocks migration, guest poweroff."""
    m = ctx.keep(Machine(ctx.run_dir, "life", vars_path=ctx.path("life VARS.fd"),
                         disks=[{"id": "disk0", "kind": "hd", "path": ctx.path("guest.vhdx"), "format": "vhdx"}]))
    m.start()
    status = m.qmp.execute("query-status")
    expect(status["status"] == "prelaunch" and not status["running"], f"not created paused: {status}")
    boots = boot(m)
    expect(boots == 1, f"first boot counted {boots}")
    ctx.boots[m.vars_path] = boots
    before = count(m)
    m.qmp.execute("stop")
    m.qmp.wait_event("STOP", 5)
    expect(m.qmp.execute("query-status")["status"] == "paused", "not paused")
    time.sleep(1.0)
    m.qmp.execute("cont")
    m.qmp.wait_event("RESUME", 5)
    after = count(m)
    expect(0 <= after - before <= 3, f"counter moved while paused: {before} -> {after}")
    time.sleep(1.0)
    running = count(m)
    expect(5 <= running - after <= 15, f"counter not at ~10/s: {after} -> {running} in 1 s")

    # A burst of commands in one write: every one answered, in order, nothing lost.
    sent = time.monotonic()
    m.serial.sock.sendall(b"count\n" * 50 + b"boot\r\n")
    counts = [int(m.serial.read_line(r"^COUNT (\d+)$", 10)[0].group(1)) for _ in range(50)]
    m.serial.read_line(r"^BOOT 1$", 5)
    burst = time.monotonic() - sent
    expect(counts == sorted(counts), f"answers out of order: {counts}")

    # A VHDX opened by QEMU itself cannot be saved.
    blocked = ""
    fd = os.open(os.path.join(ctx.run_dir, "never.state"), os.O_WRONLY | os.O_CREAT | os.O_CLOEXEC, 0o600)
    try:
        m.qmp.execute("getfd", {"fdname": "save"}, fd=fd)
        m.qmp.execute("migrate", {"uri": "fd:save"})
    except QmpError as error:
        blocked = error.desc
    finally:
        os.close(fd)
    expect("does not support live migration" in blocked, f"VHDX migration not refused: {blocked!r}")

    m.serial.ask("poweroff", r"^POWEROFF$")
    event = m.qmp.wait_event("SHUTDOWN", 10)
    expect(event["data"] == {"guest": True, "reason": "guest-shutdown"}, f"shutdown event {event}")
    expect(m.child.wait_exit(10), "QEMU still running after guest poweroff")
    expect(m.child.process.returncode == 0, f"exit code {m.child.process.returncode}")
    return (f"prelaunch -> running; paused 1 s: count {before} -> {after}; running 1 s: {after} -> {running}; "
            f"51 commands in one write answered in {burst:.2f} s; "
            f"migrate refused: {blocked!r}; poweroff: {event['data']}, exit 0")


@check
def second_boot_tpm_smbios(ctx):
    """Same variable store boots with boot=2; swtpm (TPM 2.0 on tpm-crb) keeps its state; SMBIOS commas; quit."""
    state_dir = ctx.path("tpm state")
    tpm = ctx.keep(Tpm(ctx.run_dir, "second", state_dir).start())
    smbios = {"manufacturer": "Kivotos, Inc.", "product": 'a, b "c" é', "serial": "S,1"}
    m = ctx.keep(Machine(ctx.run_dir, "second", vars_path=ctx.path("life VARS.fd"), tpm_socket=tpm.socket_path,
                         smbios=smbios,
                         disks=[{"id": "disk0", "kind": "hd", "path": ctx.path("guest.raw"), "format": "raw"}]))
    m.start()
    boots = boot(m)
    wanted = ctx.boots.get(m.vars_path, 0) + 1
    expect(boots == wanted, f"boot counted {boots}, want {wanted}")
    expect(m.serial.ask("boot", r"^BOOT (\d+)$").group(1) == str(wanted), "boot command")
    expect(m.serial.ask("launch", r"^ERROR.*$").group(0) == "ERROR unknown command", "unknown command")
    described = m.serial.ask("smbios", r"^SMBIOS .*$").group(0).encode("latin-1").decode("utf-8")
    want = "SMBIOS " + "|".join(smbios[k] for k in ("manufacturer", "product", "serial"))
    expect(described == want, f"guest sees {described!r}, want {want!r}")
    tpms = m.qmp.execute("query-tpm")
    expect(tpms and tpms[0]["model"] == "tpm-crb" and tpms[0]["options"]["type"] == "emulator", f"{tpms}")
    m.qmp.execute("quit")
    event = m.qmp.wait_event("SHUTDOWN", 10)
    expect(event["data"] == {"guest": False, "reason": "host-qmp-quit"}, f"shutdown event {event}")
    expect(m.child.wait_exit(10), "QEMU still running after quit")
    expect(tpm.child.wait_exit(5), "swtpm still running after QEMU ended (--terminate)")
    files = sorted(os.listdir(state_dir))
    expect("tpm2-00.permall" in files, f"TPM state files: {files}")
    return f"boot={boots}, TPM {tpms[0]['model']} state {files}, guest sees {described!r}, quit: {event['data']}"


@check
def die_with_owner(ctx):
    """QEMU started with PR_SET_PDEATHSIG ends when its owner is killed with SIGKILL."""
    owner_code = (
        "import sys, time; sys.path.insert(0, sys.argv[1]); from qemukit import Child; "
        "c = Child(['qemu-system-x86_64', '-accel', 'tcg', '-machine', 'q35', '-nodefaults', '-no-user-config', "
        "'-display', 'none', '-S'], sys.argv[2]); print(c.pid, flush=True); time.sleep(600)")
    owner = subprocess.Popen(["/usr/bin/python3", "-c", owner_code, os.path.dirname(os.path.abspath(__file__)),
                              os.path.join(ctx.run_dir, "orphan.log")], stdout=subprocess.PIPE)
    qemu_pid = int(owner.stdout.readline())
    qemu = os.pidfd_open(qemu_pid)
    try:
        time.sleep(0.3)
        owner.kill()
        owner.wait()
        killed = time.monotonic()
        gone, _, _ = select.select([qemu], [], [], 5)
        expect(gone, f"QEMU {qemu_pid} outlived its owner")
        return f"QEMU gone {1000 * (time.monotonic() - killed):.0f} ms after kill -9 of its owner"
    finally:
        os.close(qemu)
        if owner.poll() is None:
            owner.kill()


@check
def death_noticed(ctx):
    """How the owner tells a crash from a stop: SIGTERM is a host shutdown, SIGKILL ends QMP with no SHUTDOWN."""
    results = []
    for sig in (signal.SIGTERM, signal.SIGKILL):
        m = ctx.keep(Machine(ctx.run_dir, f"death{int(sig)}", vga=None))
        m.start(serial=False)
        os.kill(m.child.pid, sig)
        expect(m.child.wait_exit(5), "pid fd never turned readable")
        code = m.child.process.returncode
        shutdown = None
        try:
            shutdown = m.qmp.wait_event("SHUTDOWN", 2)["data"]
        except (EOFError, TimeoutError, OSError):
            pass
        results.append(f"{sig.name}: exit {code}, SHUTDOWN {shutdown}")
    expect("SIGTERM: exit 0, SHUTDOWN {'guest': False, 'reason': 'host-signal'}" in results[0], f"{results}")
    expect(results[1].startswith("SIGKILL: exit -9, SHUTDOWN None"), f"{results}")
    return "; ".join(results)


@check
def secure_boot(ctx):
    """OVMF with Microsoft keys and SMM refuses the unsigned guest."""
    m = ctx.keep(Machine(ctx.run_dir, "secure", firmware="secure",
                         disks=[{"id": "disk0", "kind": "hd", "path": ctx.path("guest.raw"), "format": "raw"}]))
    m.start()
    m.qmp.execute("cont")
    found, waited = m.serial.read_line(r"Access Denied|KIVOTOS GUEST READY", 40)
    expect("Access Denied" in found.group(0), "unsigned guest started under Secure Boot")
    line = next(l for l in m.serial.lines if "Access Denied" in l)
    m.qmp.execute("quit")
    return f"after {waited:.1f} s: {line.strip()!r}"


@check
def topology_memory_network(ctx):
    """-smp, maxmem/slots, balloon, pc-dimm and virtio-mem hot add; NIC hot add/remove on root ports."""
    m = ctx.keep(Machine(ctx.run_dir, "topo", memory_mib=512, processors=2, max_memory_mib=2048, memory_slots=2,
                         balloon=True, root_ports=4,
                         nics=[{"id": "nic0", "mac": "00:15:5d:12:34:56", "bus": "rp0"}],
                         disks=[{"id": "disk0", "kind": "hd", "path": ctx.path("guest.raw"), "format": "raw",
                                 "read_only": True}]))
    m.start()
    boot(m)
    q = m.qmp.execute
    cpus = len(q("query-cpus-fast"))
    expect(cpus == 2, f"{cpus} CPUs")
    mac = q("qom-get", {"path": "/machine/peripheral/nic0", "property": "mac"})
    expect(mac == "00:15:5d:12:34:56", f"mac {mac}")
    q("balloon", {"value": 256 << 20})
    time.sleep(1)
    balloon = q("query-balloon")["actual"] >> 20
    q("object-add", {"qom-type": "memory-backend-ram", "id": "mem1", "size": 256 << 20})
    q("device_add", {"driver": "pc-dimm", "id": "dimm1", "memdev": "mem1"})
    summary = q("query-memory-size-summary")
    expect(summary["plugged-memory"] == 256 << 20, f"{summary}")
    q("object-add", {"qom-type": "memory-backend-ram", "id": "mem2", "size": 512 << 20})
    q("device_add", {"driver": "virtio-mem-pci", "id": "vmem1", "memdev": "mem2", "bus": "rp2",
                     "requested-size": 256 << 20})
    time.sleep(1)
    vmem = q("qom-get", {"path": "/machine/peripheral/vmem1", "property": "size"}) >> 20
    q("device_del", {"id": "dimm1"})
    try:
        m.qmp.wait_event("DEVICE_DELETED", 2, lambda e: e["data"].get("device") == "dimm1")
        dimm_removed = "removed"
    except TimeoutError:
        dimm_removed = "no DEVICE_DELETED within 2 s"

    q("netdev_add", {"type": "user", "id": "nic1-net"})
    q("device_add", {"driver": "virtio-net-pci", "id": "nic1", "netdev": "nic1-net", "bus": "rp1",
                     "mac": "00:15:5d:00:00:01"})
    devices = []
    for bus in q("query-pci"):
        for device in bus["devices"]:
            devices.append(device["qdev_id"])
            devices += [behind["qdev_id"] for behind in device.get("pci_bridge", {}).get("devices", [])]
    expect("nic1" in devices, f"nic1 not on the PCI bus: {devices}")
    q("device_del", {"id": "nic1"})
    try:
        m.qmp.wait_event("DEVICE_DELETED", 3, lambda e: e["data"].get("device") == "nic1")
        nic_removed = "DEVICE_DELETED"
    except TimeoutError:
        # PCIe unplug waits for the guest's consent, which a firmware application never gives;
        # a reset of the machine completes it.
        reset = time.monotonic()
        q("system_reset")
        m.qmp.wait_event("DEVICE_DELETED", 15, lambda e: e["data"].get("device") == "nic1")
        nic_removed = (f"no DEVICE_DELETED within 3 s; after system_reset it came in "
                       f"{time.monotonic() - reset:.1f} s")
        m.serial.read_line(READY, 30)
    expect(count(m) >= 0, "guest stopped answering")
    q("quit")
    return (f"2 CPUs; mac {mac}; balloon to 256 MiB -> actual {balloon} MiB; pc-dimm plugged {summary}; "
            f"virtio-mem requested 256 MiB -> size {vmem} MiB; pc-dimm device_del: {dimm_removed}; "
            f"nic1 hot added on rp1; device_del: {nic_removed}")


def vnc_banner(path):
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        s.settimeout(5)
        s.connect(path)
        return s.recv(12)


def spice_magic(path):
    """Sends a SpiceLinkHeader + SpiceLinkMess for the main channel; the reply starts with "REDQ" too."""
    body = struct.pack("<IBBIII", 0, 1, 0, 0, 0, 18)
    header = b"REDQ" + struct.pack("<III", 2, 2, len(body))
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        s.settimeout(5)
        s.connect(path)
        s.sendall(header + body)
        return s.recv(16)


def jpeg_size(path):
    """(width, height) from the first baseline or progressive frame header of a JPEG file."""
    with open(path, "rb") as f:
        data = f.read()
    pos = 2
    while pos + 9 < len(data):
        marker, length = data[pos + 1], int.from_bytes(data[pos + 2:pos + 4], "big")
        if marker in (0xC0, 0xC2):
            return int.from_bytes(data[pos + 7:pos + 9], "big"), int.from_bytes(data[pos + 5:pos + 7], "big")
        pos += 2 + length
    raise ValueError(f"{path}: no JPEG frame header")


def vnc_capture(ctx, vnc):
    """vncsnapshot speaks only TCP: a socat bridge from a free loopback port to the Unix socket."""
    if shutil.which("vncsnapshot") is None:
        return "vncsnapshot not installed"
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
    bridge = subprocess.Popen(["socat", f"TCP-LISTEN:{port},bind=127.0.0.1,reuseaddr", f"UNIX-CONNECT:{vnc}"],
                              stderr=subprocess.DEVNULL)
    try:
        time.sleep(0.2)
        jpeg = os.path.join(ctx.run_dir, "display.jpg")
        subprocess.run(["vncsnapshot", "-quiet", f"127.0.0.1::{port}", jpeg], check=True, capture_output=True,
                       timeout=20)
        size = jpeg_size(jpeg)
        expect(size == (1024, 768), f"vncsnapshot captured {size}")
        return f"vncsnapshot {size[0]}x{size[1]}"
    finally:
        bridge.kill()
        bridge.wait()


def check_pattern(ppm):
    image = read_ppm(ppm)
    width, height, _ = image
    expected = [(255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 255)]
    y = height * 5 // 8
    for i, colour in enumerate(expected):
        x = (2 * i + 1) * width // 8
        expect(pixel(image, x, y) == colour, f"pixel ({x},{y}) is {pixel(image, x, y)}, want {colour}")
    expect(pixel(image, width - 1, 0) == (0, 0, 0), "band not black")
    return width, height


@check
def display(ctx):
    """VNC and SPICE on Unix sockets with qxl-vga and the spice agent port; screendump and the pattern."""
    vnc = os.path.join(ctx.run_dir, "display.vnc")
    spice = os.path.join(ctx.run_dir, "display.spice")
    m = ctx.keep(Machine(ctx.run_dir, "display", vga="qxl-vga", vnc_socket=vnc, spice_socket=spice,
                         disks=[{"id": "disk0", "kind": "hd", "path": ctx.path("guest.raw"), "format": "raw",
                                 "read_only": True}]))
    m.start()
    boot(m)
    mode = next(l for l in m.serial.lines if "KIVOTOS GUEST MODE" in l)
    banner = vnc_banner(vnc)
    expect(banner == b"RFB 003.008\n", f"VNC banner {banner!r}")
    reply = spice_magic(spice)
    expect(reply[:4] == b"REDQ", f"SPICE reply {reply!r}")
    captured = vnc_capture(ctx, vnc)
    ppm = os.path.join(ctx.run_dir, "display.ppm")
    m.qmp.execute("screendump", {"filename": ppm})
    width, height = check_pattern(ppm)
    expect((width, height) == (1024, 768), f"screen {width}x{height}")
    spice_info = m.qmp.execute("query-spice")
    m.qmp.execute("quit")
    return (f"{mode!r}; VNC {banner.strip().decode()}, {captured}; SPICE reply {reply[:4].decode()}; screendump {width}x{height} "
            f"bars ok; query-spice enabled={spice_info['enabled']} host={spice_info.get('host')!r}")


@check
def storage_daemon_save_restore(ctx):
    """Boot from VHDX over NBD, hot add/remove disks on both sides, then save to a file and restore."""
    qsd = ctx.keep(StorageDaemon(ctx.run_dir, "qsd", [
        {"id": "vhdx0", "path": ctx.path("guest.vhdx"), "format": "vhdx"},
        {"id": "iso0", "path": ctx.path("extra.iso"), "format": "raw", "read_only": True}]).start())
    disks = [{"id": "disk0", "kind": "hd", "nbd": qsd.nbd_path, "export": "vhdx0"},
             {"id": "cd0", "kind": "cd", "nbd": qsd.nbd_path, "export": "iso0"}]
    vars_path = ctx.path("save VARS.fd")
    tpm_state = ctx.path("save tpm")
    tpm = ctx.keep(Tpm(ctx.run_dir, "save", tpm_state).start())
    m = ctx.keep(Machine(ctx.run_dir, "save", memory_mib=512, vars_path=vars_path, disks=disks,
                         tpm_socket=tpm.socket_path))
    m.start()
    boot(m)

    # Hot add a VHD and an ISO: the daemon opens and exports each, QEMU connects and plugs it, then both sides
    # take it away again. SCSI unplug needs nothing of the guest, so DEVICE_DELETED comes at once.
    plugged = []
    for image, device, scsi_id in (({"id": "vhd1", "path": ctx.path("guest.vhd"), "format": "vpc"}, "scsi-hd", 5),
                                   ({"id": "iso1", "path": ctx.path("extra.iso"), "format": "raw",
                                     "read_only": True}, "scsi-cd", 6)):
        node = image["id"]
        for document in image_nodes(image):
            qsd.qmp.execute("blockdev-add", document)
        qsd.qmp.execute("block-export-add", export_document(image))
        m.qmp.execute("blockdev-add", {"driver": "nbd", "node-name": node, "server": {"type": "unix",
                                       "path": qsd.nbd_path}, "export": node,
                                       "read-only": image.get("read_only", False)})
        m.qmp.execute("device_add", {"driver": device, "id": node + "-dev", "drive": node, "bus": "scsi0.0",
                                     "scsi-id": scsi_id, "lun": 0})
        block = next(b for b in m.qmp.execute("query-block") if (b.get("qdev") or "").endswith(node + "-dev"))
        plugged.append(f"{node} {device} ro={block['inserted']['ro']}")
        m.qmp.execute("device_del", {"id": node + "-dev"})
        m.qmp.wait_event("DEVICE_DELETED", 5, lambda e: e["data"].get("device") == node + "-dev")
        m.qmp.execute("blockdev-del", {"node-name": node})
        qsd.qmp.execute("block-export-del", {"id": node + "-export"})
        qsd.qmp.wait_event("BLOCK_EXPORT_DELETED", 5)
        qsd.qmp.execute("blockdev-del", {"node-name": node})
        qsd.qmp.execute("blockdev-del", {"node-name": node + "-file"})

    cd = next(b for b in m.qmp.execute("query-block") if (b.get("qdev") or "").endswith("cd0-dev"))
    expect(cd["inserted"]["ro"], f"ISO not read-only: {cd}")

    # Give the 512 MiB machine 400 MiB of content that neither zero-page detection nor compression removes.
    expect(m.serial.ask("fill 400", r"^FILLED \d+$", timeout=60).group(0) == "FILLED 400", "fill")
    time.sleep(1.5)
    before = count(m)
    state = ctx.path("save state.bin")
    saved = save_to_file(m, state)
    m.qmp.execute("quit")
    m.child.wait_exit(10)
    size = os.path.getsize(state)

    # The TPM's state travels in the migration stream; the restored machine gets a new swtpm on the same folder.
    expect(tpm.child.wait_exit(5), "swtpm outlived its machine")
    launched = time.monotonic()
    tpm2 = ctx.keep(Tpm(ctx.run_dir, "restore", tpm_state).start())
    r = ctx.keep(Machine(ctx.run_dir, "restore", memory_mib=512, vars_path=vars_path, disks=disks, incoming=True,
                         tpm_socket=tpm2.socket_path))
    r.start()
    restored = restore_from_file(r, state)
    status = r.qmp.execute("query-status")["status"]
    expect(status == "paused", f"restored machine is {status}")
    r.qmp.execute("cont")
    after = count(r)
    to_running = time.monotonic() - launched
    expect(before >= 10 and 0 <= after - before <= 5, f"counter {before} -> {after} across save/restore")
    expect(not any("READY" in line for line in r.serial.lines), "the restored guest booted again")
    time.sleep(1.0)
    later = count(r)
    expect(later - after >= 5, f"counter not running after restore: {after} -> {later}")
    expect(r.qmp.execute("query-tpm")[0]["model"] == "tpm-crb", "no TPM after restore")

    # For comparison: the shell form, and the default bandwidth cap. A finished migration leaves the machine
    # in "postmigrate", where a second migrate is refused until a cont.
    r.qmp.execute("migrate-set-capabilities", {"capabilities": [{"capability": "events", "state": True}]})
    timings = {}
    for label, bandwidth in (("exec:cat, no cap", 1 << 40), ("exec:cat, default 128 MiB/s cap", 128 << 20)):
        if r.qmp.execute("query-status")["status"] != "running":
            r.qmp.execute("cont")
        r.qmp.execute("stop")
        r.qmp.wait_event("STOP", 5)
        r.qmp.execute("migrate-set-parameters", {"max-bandwidth": bandwidth})
        start = time.monotonic()
        r.qmp.execute("migrate", {"uri": f"exec:cat > {ctx.run_dir}/exec.state"})
        r.qmp.wait_event("MIGRATION", 60, lambda e: e["data"]["status"] == "completed")
        timings[label] = time.monotonic() - start
    r.qmp.execute("quit")
    compared = ", ".join(f"{k} {v:.2f} s" for k, v in timings.items())
    return (f"VHDX over NBD booted; hot added/removed {plugged}; boot ISO ro; counter {before} -> {after} -> "
            f"{later} (1 s); fd save {saved:.2f} s ({size >> 20} MiB file), {compared}; incoming {restored:.2f} s, "
            f"process start to running {to_running:.2f} s")


@check
def damaged_images(ctx):
    """What a file that is not an image does, on the daemon's command line and through blockdev-add."""
    bad = ctx.path("not an image.vhdx")
    with open(bad, "wb") as f:
        f.write(b"this is not a virtual disk\n" * 1000)
    qsd = ctx.keep(StorageDaemon(ctx.run_dir, "bad", [{"id": "bad0", "path": bad, "format": "vhdx"}]))
    child = Child(qsd.argv, os.path.join(ctx.run_dir, "bad.log"))
    try:
        expect(child.wait_exit(10), "daemon kept running on a damaged image")
        startup = child.log().strip()
        code = child.process.returncode
    finally:
        child.close()
    good = ctx.keep(StorageDaemon(ctx.run_dir, "good", []).start())
    errors = []
    for fmt in ("vhdx", "vpc"):
        good.qmp.execute("blockdev-add", {"driver": "file", "node-name": f"f-{fmt}", "filename": bad,
                                          "read-only": True})
        try:
            good.qmp.execute("blockdev-add", {"driver": fmt, "node-name": f"d-{fmt}", "file": f"f-{fmt}",
                                              "read-only": True})
            errors.append(f"{fmt}: accepted")
        except QmpError as error:
            errors.append(f"{fmt}: {error}")
    expect(all("accepted" not in e for e in errors), f"{errors}")
    return f"daemon exit {code}: {startup!r}; blockdev-add: {errors}"


@check
def boot_time(ctx):
    """QEMU start to the guest's first COM1 line: a fresh variable store, then the same store twice more."""
    vars_path = os.path.join(ctx.run_dir, "timing.vars.fd")
    measured = []
    for run in range(3):
        m = ctx.keep(Machine(ctx.run_dir, f"timing{run}", vars_path=vars_path,
                             disks=[{"id": "disk0", "kind": "hd", "path": ctx.path("guest.raw"), "format": "raw",
                                     "read_only": True}]))
        launched = time.monotonic()
        m.start()
        m.qmp.execute("cont")
        m.serial.read_line(r".", 30)
        first = time.monotonic() - launched
        m.serial.read_line(READY, 30)
        measured.append((first, time.monotonic() - launched))
        m.qmp.execute("quit")
        m.child.wait_exit(10)
        m.close()
    return ", ".join(f"{'fresh' if i == 0 else 'warm'} {f:.2f} s to first line / {r:.2f} s to READY"
                     for i, (f, r) in enumerate(measured))


def summary():
    lines = []
    for name, values in TIMES.items():
        if values:
            lines.append(f"{name}: min {min(values):.2f} s, max {max(values):.2f} s over {len(values)} boots")
    return lines


def main():
    guest_dir = sys.argv[1]
    wanted = set(sys.argv[2:])
    ctx = Context(guest_dir)
    passed = failed = 0
    try:
        for function in CHECKS:
            name = function.__name__
            if wanted and name not in wanted:
                continue
            started = time.monotonic()
            try:
                detail = function(ctx)
                passed += 1
                print(f"PASS {name} ({time.monotonic() - started:.1f} s): {detail}", flush=True)
            except Exception as error:  # a failing item must not hide the others
                failed += 1
                print(f"FAIL {name} ({time.monotonic() - started:.1f} s): {error}", flush=True)
                if os.environ.get("RECIPE_VERBOSE"):
                    traceback.print_exc()
            finally:
                ctx.close_all()
        for line in summary():
            print(line)
    finally:
        ctx.close_all()
        if not os.environ.get("RECIPE_KEEP"):
            shutil.rmtree(ctx.run_dir, ignore_errors=True)
        else:
            print(f"kept {ctx.run_dir}")
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
