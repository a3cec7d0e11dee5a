# The desktop test guest on a plain QEMU command line with the enhanced session's devices: its
# boot (process start to its READY line) side by side with the Linux test guest's on the same
# command line, then a real SPICE client (remote-viewer under Xvfb with openbox) connected to it:
# the agent reports the client, and the guest's screen follows the viewer's window.
#   desktop-guest.py DESKTOP_VHDX LINUX_VHDX WORK RUNS
import os
import shutil
import socket
import statistics
import subprocess
import sys
import time

desktop, linux, work, runs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
firmware = "/usr/share/OVMF/OVMF_CODE_4M.fd"


def qemu_command(disk, folder):
    vars_file = os.path.join(folder, "vars.fd")
    shutil.copy("/usr/share/OVMF/OVMF_VARS_4M.fd", vars_file)
    command = ["qemu-system-x86_64", "-accel", "tcg", "-machine", "q35", "-m", "2048", "-smp", "2",
               "-nodefaults", "-no-user-config", "-display", "none", "-monitor", "none",
               "-drive", f"if=pflash,format=raw,readonly=on,file={firmware}",
               "-drive", f"if=pflash,format=raw,file={vars_file}",
               "-device", "virtio-scsi-pci,id=scsi",
               "-drive", f"if=none,id=disk,file={disk},format=vhdx,snapshot=on",
               "-device", "scsi-hd,drive=disk,bus=scsi.0",
               "-vga", "none", "-device", "qxl-vga",
               "-device", "ich9-intel-hda", "-device", "hda-duplex,audiodev=snd0", "-audiodev", "spice,id=snd0",
               "-device", "qemu-xhci,id=xhci"]
    for n in range(2):
        command += ["-chardev", f"spicevmc,name=usbredir,id=usbredir{n}",
                    "-device", f"usb-redir,chardev=usbredir{n},bus=xhci.0"]
    command += ["-chardev", "spicevmc,name=smartcard,id=ccid", "-device", "usb-ccid,bus=xhci.0",
                "-device", "ccid-card-passthru,chardev=ccid",
                "-device", "virtio-serial-pci",
                "-chardev", "spicevmc,name=vdagent,id=vdagent",
                "-device", "virtserialport,chardev=vdagent,name=com.redhat.spice.0",
                "-chardev", "spiceport,name=org.spice-space.webdav.0,id=webdav",
                "-device", "virtserialport,chardev=webdav,name=org.spice-space.webdav.0",
                "-spice", f"unix=on,addr={folder}/spice.sock,disable-ticketing=on",
                "-chardev", f"socket,id=com1,path={folder}/com1.sock,server=on,wait=off",
                "-serial", "chardev:com1"]
    return command


class Guest:
    def __init__(self, disk, name):
        self.folder = os.path.join(work, name)
        os.makedirs(self.folder, exist_ok=True)
        self.started = time.monotonic()
        self.process = subprocess.Popen(qemu_command(disk, self.folder), stdout=subprocess.DEVNULL,
                                        stderr=open(os.path.join(self.folder, "qemu.log"), "w"))
        path = os.path.join(self.folder, "com1.sock")
        while not os.path.exists(path):
            time.sleep(0.02)
        self.serial = socket.socket(socket.AF_UNIX)
        self.serial.connect(path)
        self.buffer = b""

    def line(self, text, limit=180):
        self.serial.settimeout(limit)
        while True:
            for raw in self.buffer.split(b"\n")[:-1]:
                if text.encode() in raw:
                    self.buffer = self.buffer[self.buffer.index(raw) + len(raw) + 1:]
                    return raw.decode(errors="replace").strip()
            chunk = self.serial.recv(4096)
            if not chunk:
                raise RuntimeError(f"COM1 closed before {text!r}")
            self.buffer += chunk

    def ask(self, command, answer):
        self.serial.sendall(command.encode() + b"\n")
        return self.line(answer, 30)

    def stop(self):
        self.process.kill()
        self.process.wait()


def boot(disk, marker, name):
    guest = Guest(disk, name)
    ready = guest.line(marker)
    seconds = time.monotonic() - guest.started
    return guest, ready, seconds


desktop_times, linux_times = [], []
for run in range(runs):
    guest, ready, seconds = boot(desktop, "KIVOTOS DESKTOP READY", f"desktop{run}")
    guest.stop()
    desktop_times.append(seconds)
    print(f"desktop guest, run {run + 1}: {seconds:.1f} s to '{ready}'", flush=True)
    guest, ready, seconds = boot(linux, "KIVOTOS LINUX READY", f"linux{run}")
    guest.stop()
    linux_times.append(seconds)
    print(f"Linux guest, run {run + 1}: {seconds:.1f} s to '{ready}'", flush=True)
d, l = statistics.median(desktop_times), statistics.median(linux_times)
print(f"median boot: desktop {d:.1f} s, Linux {l:.1f} s, ratio {d / l:.2f}")

# The SPICE client: remote-viewer on a private Xvfb under openbox.
guest, ready, _ = boot(desktop, "KIVOTOS DESKTOP READY", "client")
display = ":%d" % (5000 + os.getpid() % 3000)
env = dict(os.environ, DISPLAY=display)
env.pop("WAYLAND_DISPLAY", None)
runtime = os.path.join(work, "runtime")
os.makedirs(runtime, mode=0o700, exist_ok=True)
env["XDG_RUNTIME_DIR"] = runtime
helpers = [subprocess.Popen(["Xvfb", display, "-nolisten", "tcp", "-screen", "0", "1600x1200x24"],
                            stderr=subprocess.DEVNULL)]
time.sleep(1)
helpers.append(subprocess.Popen(["openbox", "--sm-disable"], env=env, stderr=subprocess.DEVNULL))
helpers.append(subprocess.Popen(["remote-viewer", f"spice+unix://{guest.folder}/spice.sock"], env=env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
failures = 0
try:
    agent = ""
    for _ in range(60):
        agent = guest.ask("agent", "AGENT ")
        if agent == "AGENT 1":
            break
        time.sleep(0.5)
    print(f"with remote-viewer connected: {agent}")
    failures += agent != "AGENT 1"
    window = ""
    for _ in range(40):
        window = subprocess.run(["xdotool", "search", "--name", "QEMU"], env=env, capture_output=True,
                                text=True).stdout.split()
        if window:
            break
        time.sleep(0.25)
    modes = []
    for width, height in ((1200, 900), (800, 600)):
        subprocess.run(["xdotool", "windowsize", "--sync", window[0], str(width), str(height)], env=env)
        mode = ""
        for _ in range(40):
            mode = guest.ask("mode", "MODE ")
            if not modes or mode != modes[-1]:
                if mode != "MODE 1024x768" or modes:
                    break
            time.sleep(0.5)
        modes.append(mode)
        print(f"viewer window {width}x{height}: guest {mode}")
    failures += len(set(modes)) != 2
finally:
    for helper in reversed(helpers):
        helper.terminate()
        helper.wait()
    guest.stop()
print("the guest follows the client" if failures == 0 else "FAILED: the guest does not follow the client")
sys.exit(1 if failures else 0)
