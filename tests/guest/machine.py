"""The QEMU, qemu-storage-daemon and swtpm command lines of the recipe, built the way the engine builds them."""
import json
import os
import shutil
import socket

from qemukit import Child, Qmp, Serial, wait_for_path

OVMF = "/usr/share/OVMF"
FIRMWARE = {
    "plain": (f"{OVMF}/OVMF_CODE_4M.fd", f"{OVMF}/OVMF_VARS_4M.fd"),
    "secure": (f"{OVMF}/OVMF_CODE_4M.ms.fd", f"{OVMF}/OVMF_VARS_4M.ms.fd"),
}


def opt(text):
    """Escapes a value for QEMU's key=value option syntax, where a comma is written twice."""
    return text.replace(",", ",,")


def j(document):
    return json.dumps(document, ensure_ascii=False)


class Machine:
    """One QEMU process with QMP and COM1 on Unix sockets in run_dir. Options mirror the engine's inputs."""

    def __init__(self, run_dir, name, *, memory_mib=256, processors=1, max_memory_mib=None, memory_slots=0,
                 firmware="plain", vars_path=None, disks=(), tpm_socket=None, vnc_socket=None,
                 spice_socket=None, vga="VGA", nics=(), root_ports=0, balloon=False, incoming=False,
                 smbios=None, extra=()):
        self.run_dir = run_dir
        self.name = name
        self.qmp_path = os.path.join(run_dir, f"{name}.qmp")
        self.com1_path = os.path.join(run_dir, f"{name}.com1")
        for path in (self.qmp_path, self.com1_path):
            if os.path.exists(path):
                os.unlink(path)
        code, template = FIRMWARE[firmware]
        if vars_path is None:
            vars_path = os.path.join(run_dir, f"{name}.vars.fd")
        if not os.path.exists(vars_path):
            shutil.copyfile(template, vars_path)
        self.vars_path = vars_path

        # SMM is what keeps a Secure Boot variable store out of the guest's reach; plain OVMF does without,
        # and under TCG it costs boot time.
        machine = "q35,pflash0=fw-code,pflash1=fw-vars," + ("smm=on" if firmware == "secure" else "smm=off")
        memory = f"{memory_mib}M"
        if max_memory_mib:
            memory += f",slots={memory_slots},maxmem={max_memory_mib}M"
        a = ["qemu-system-x86_64", "-accel", "tcg", "-machine", machine, "-m", memory, "-smp", str(processors),
             "-nodefaults", "-no-user-config", "-display", "none", "-S",
             "-chardev", f"socket,id=qmp,path={opt(self.qmp_path)},server=on,wait=off",
             "-mon", "chardev=qmp,mode=control",
             "-blockdev", j({"driver": "file", "filename": code, "node-name": "fw-code", "read-only": True}),
             "-blockdev", j({"driver": "file", "filename": vars_path, "node-name": "fw-vars"}),
             "-chardev", f"socket,id=com1,path={opt(self.com1_path)},server=on,wait=off",
             "-device", j({"driver": "isa-serial", "chardev": "com1", "index": 0})]
        if firmware == "secure":
            a += ["-global", "driver=cfi.pflash01,property=secure,value=on"]
        if vga:
            a += ["-device", j({"driver": vga, "id": "video0"})]
        if vnc_socket:
            a += ["-vnc", f"unix:{opt(vnc_socket)}"]
        if spice_socket:
            a += ["-spice", f"unix=on,addr={opt(spice_socket)},disable-ticketing=on",
                  "-device", j({"driver": "virtio-serial-pci", "id": "vser0"}),
                  "-chardev", "spicevmc,id=vdagent,name=vdagent",
                  "-device", j({"driver": "virtserialport", "chardev": "vdagent", "name": "com.redhat.spice.0"})]
        # Hot-pluggable PCIe slots must exist from the start on q35: one root port each, named rp0, rp1, ...
        for i in range(root_ports):
            a += ["-device", j({"driver": "pcie-root-port", "id": f"rp{i}", "bus": "pcie.0", "chassis": i + 1,
                                "addr": f"0x{0x10 + i:x}"})]
        a += ["-device", j({"driver": "virtio-scsi-pci", "id": "scsi0"})]
        for index, disk in enumerate(disks):
            a += disk_arguments(disk, index)
        if tpm_socket:
            a += ["-chardev", f"socket,id=tpm-chr,path={opt(tpm_socket)}",
                  "-tpmdev", "emulator,id=tpm0,chardev=tpm-chr",
                  "-device", j({"driver": "tpm-crb", "tpmdev": "tpm0"})]
        for nic in nics:
            a += ["-netdev", j({"type": "user", "id": nic["id"] + "-net"}),
                  "-device", j({"driver": "virtio-net-pci", "id": nic["id"], "netdev": nic["id"] + "-net",
                                "mac": nic["mac"], "bus": nic["bus"]})]
        if balloon:
            a += ["-device", j({"driver": "virtio-balloon-pci", "id": "balloon0"})]
        if smbios:
            a += ["-smbios", "type=1," + ",".join(f"{k}={opt(v)}" for k, v in smbios.items())]
        if incoming:
            a += ["-incoming", "defer"]
        a += list(extra)
        self.argv = a
        self.child = None
        self.qmp = None
        self.serial = None

    def start(self, serial=True):
        self.child = Child(self.argv, os.path.join(self.run_dir, f"{self.name}.log"))
        self.qmp = Qmp(self.qmp_path, child=self.child)
        if serial:
            self.serial = Serial(self.com1_path, child=self.child)
        return self

    def close(self):
        for part in (self.serial, self.qmp, self.child):
            if part is not None:
                part.close()
        self.serial = self.qmp = self.child = None


def disk_arguments(disk, index):
    """A disk is {"id", "kind": "hd"|"cd", "nbd": socket + "export", or "path" + "format", "read_only"}."""
    node = disk["id"]
    read_only = disk.get("read_only", disk["kind"] == "cd")
    if "nbd" in disk:
        nodes = [{"driver": "nbd", "node-name": node, "read-only": read_only,
                  "server": {"type": "unix", "path": disk["nbd"]}, "export": disk["export"]}]
    else:
        nodes = [{"driver": "file", "node-name": node + "-file", "filename": disk["path"], "read-only": read_only},
                 {"driver": disk["format"], "node-name": node, "file": node + "-file", "read-only": read_only}]
    device = {"driver": "scsi-hd" if disk["kind"] == "hd" else "scsi-cd", "id": node + "-dev", "drive": node,
              "bus": "scsi0.0", "scsi-id": index, "lun": 0}
    if index == 0:
        device["bootindex"] = 0
    a = []
    for n in nodes:
        a += ["-blockdev", j(n)]
    return a + ["-device", j(device)]


class StorageDaemon:
    """qemu-storage-daemon serving image files over NBD on one Unix socket, with its own QMP."""

    def __init__(self, run_dir, name, images):
        """images: list of {"id", "path", "format", "read_only"}; each is exported under its id."""
        self.run_dir = run_dir
        self.name = name
        self.nbd_path = os.path.join(run_dir, f"{name}.nbd")
        self.qmp_path = os.path.join(run_dir, f"{name}.qmp")
        for path in (self.nbd_path, self.qmp_path):
            if os.path.exists(path):
                os.unlink(path)
        a = ["qemu-storage-daemon",
             "--chardev", f"socket,id=qmp,path={opt(self.qmp_path)},server=on,wait=off",
             "--monitor", "chardev=qmp,mode=control",
             "--nbd-server", j({"addr": {"type": "unix", "path": self.nbd_path}})]
        for image in images:
            for node in image_nodes(image):
                a += ["--blockdev", j(node)]
            a += ["--export", j(export_document(image))]
        self.argv = a
        self.child = None
        self.qmp = None

    def start(self):
        self.child = Child(self.argv, os.path.join(self.run_dir, f"{self.name}.log"))
        self.qmp = Qmp(self.qmp_path, child=self.child)
        wait_for_path(self.nbd_path, 10, self.child)
        return self

    def close(self):
        for part in (self.qmp, self.child):
            if part is not None:
                part.close()
        self.qmp = self.child = None


def image_nodes(image):
    read_only = image.get("read_only", False)
    return [{"driver": "file", "node-name": image["id"] + "-file", "filename": image["path"],
             "read-only": read_only},
            {"driver": image["format"], "node-name": image["id"], "file": image["id"] + "-file",
             "read-only": read_only}]


def export_document(image):
    return {"type": "nbd", "id": image["id"] + "-export", "node-name": image["id"], "name": image["id"],
            "writable": not image.get("read_only", False)}


class Tpm:
    """swtpm for one machine: state in state_dir, control socket handed in as an already listening fd."""

    def __init__(self, run_dir, name, state_dir):
        self.run_dir = run_dir
        self.name = name
        self.state_dir = state_dir
        self.socket_path = os.path.join(run_dir, f"{name}.tpm")
        self.child = None

    def start(self):
        os.makedirs(self.state_dir, exist_ok=True)
        if os.path.exists(self.socket_path):
            os.unlink(self.socket_path)
        listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        listener.bind(self.socket_path)
        listener.listen(1)
        fd = listener.fileno()
        # swtpm's own option parser has no escape for commas, so the state folder is its working folder
        # and the socket comes as an fd: no user path is ever written into its options.
        argv = ["swtpm", "socket", "--tpm2", "--tpmstate", "dir=.", "--ctrl", f"type=unixio,fd={fd}",
                "--terminate", "--log", "level=1"]
        try:
            self.child = Child(argv, os.path.join(self.run_dir, f"{self.name}.tpm.log"), pass_fds=(fd,),
                               cwd=self.state_dir)
        finally:
            listener.close()
        return self

    def close(self):
        if self.child is not None:
            self.child.close()
        self.child = None
