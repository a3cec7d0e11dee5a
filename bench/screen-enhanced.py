#!/usr/bin/python3
# The enhanced session's screen benchmark (run by bench/screen.sh): the small test guest
# (tests/guest) runs in a QEMU of its own with its pattern on a SPICE and a VNC socket, and the
# X screen is watched for what the viewers show:
#   start -> first frame   the program (simulated engine, the guest's SPICE socket served as its
#                          enhanced screen, the virtual user switching to the enhanced session at
#                          once) beside remote-viewer on the same socket, from the process start to
#                          the guest's pattern on the screen
#   switch -> first frame  the program showing both sessions of the guest: from a click on the
#                          toolbar's session button to the other session's first frame, basic to
#                          enhanced and back
import os, statistics, subprocess, sys, time

import gi
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk

BARS = [(255, 0, 0), (0, 255, 0), (0, 0, 255)]


def pattern_at(region=None):
    """The guest's pattern (its red, green and blue bars side by side) on the X screen: the
    rectangle of a coarse search (x, y, width, height), or None."""
    root = Gdk.get_default_root_window()
    x0, y0, width, height = region or (0, 0, root.get_width(), root.get_height())
    image = Gdk.pixbuf_get_from_window(root, x0, y0, width, height)
    if image is None:
        return None
    data, stride, channels = image.get_pixels(), image.get_rowstride(), image.get_n_channels()
    found = {}
    for y in range(8, height, 16):
        row = y * stride
        for x in range(8, width, 16):
            at = row + x * channels
            pixel = tuple(data[at:at + 3])
            if pixel in BARS and pixel not in found:
                found[pixel] = (x0 + x, y0 + y)
        if len(found) == len(BARS):
            break
    if len(found) < len(BARS):
        return None
    left = min(p[0] for p in found.values())
    top = min(p[1] for p in found.values())
    return (left, top, max(p[0] for p in found.values()) - left + 1, 1)


def wait_for(condition, limit, name, child=None):
    began = time.monotonic()
    while True:
        value = condition()
        if value:
            return value
        if (child is not None and child.poll() is not None) or time.monotonic() - began > limit:
            sys.exit(f"{name}: gave up waiting")


def first_frame(name, argv, environment):
    began = time.monotonic()
    child = subprocess.Popen(argv, env=environment, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_for(pattern_at, 60, f"{name} never showed the guest", child)
    first = (time.monotonic() - began) * 1000
    child.terminate()
    child.wait()
    # Nothing of this viewer is left on the screen for the next one.
    wait_for(lambda: pattern_at() is None, 10, f"{name}'s picture stayed")
    return first


def switch(program, environment, clicks):
    """Milliseconds from each click on the session button to the other session's first frame."""
    child = subprocess.Popen(program, env=environment, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        where = wait_for(pattern_at, 60, "the basic session never showed the guest", child)
        window = wait_for(lambda: subprocess.run(["xdotool", "search", "--sync", "--name", "Bench - Kivotos"],
                                                 capture_output=True, text=True).stdout.split(),
                          10, "no main window")[0]
        time.sleep(1)
        column = (where[0], where[1], where[2], 1)
        figures = []
        for _ in range(clicks):
            # The session button is the toolbar's first, at its left end.
            subprocess.run(["xdotool", "mousemove", "--window", window, "24", "24", "click", "1"], check=True)
            clicked = time.monotonic()
            # The old session's picture goes, then the new one's comes.
            wait_for(lambda: pattern_at(column) is None, 5, "the session button did nothing")
            wait_for(pattern_at, 30, "the other session never showed the guest", child)
            figures.append((time.monotonic() - clicked) * 1000)
            time.sleep(1)
            column = pattern_at()
        return figures
    finally:
        child.terminate()
        child.wait()


def main():
    kivotos, work, runs, root = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
    guest = os.path.join(work, "guest")
    subprocess.run(["bash", os.path.join(root, "scripts/build-guest.sh"), guest], check=True,
                   stdout=subprocess.DEVNULL)
    subprocess.run(["cp", "/usr/share/OVMF/OVMF_VARS_4M.fd", os.path.join(guest, "vars.fd")], check=True)
    spice, vnc, com = (os.path.join(guest, name) for name in ("spice", "vnc", "com1.log"))
    qemu = subprocess.Popen([
        "qemu-system-x86_64", "-accel", "tcg", "-machine", "q35,pflash0=fw-code,pflash1=fw-vars,smm=off",
        "-m", "256M", "-smp", "1", "-nodefaults", "-no-user-config", "-display", "none",
        "-blockdev", '{"driver":"file","filename":"/usr/share/OVMF/OVMF_CODE_4M.fd","node-name":"fw-code",'
                     '"read-only":true}',
        "-blockdev", f'{{"driver":"file","filename":"{guest}/vars.fd","node-name":"fw-vars"}}',
        "-chardev", f"file,id=com1,path={com}", "-device", '{"driver":"isa-serial","chardev":"com1","index":0}',
        "-device", '{"driver":"qxl-vga","id":"video0"}', "-vnc", f"unix:{vnc}",
        "-spice", f"unix=on,addr={spice},disable-ticketing=on",
        "-device", '{"driver":"virtio-scsi-pci","id":"scsi0"}',
        "-blockdev", f'{{"driver":"file","node-name":"disk","filename":"{guest}/guest.raw"}}',
        "-device", '{"driver":"scsi-hd","drive":"disk","bus":"scsi0.0","bootindex":0}',
    ], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_for(lambda: os.path.exists(com) and b"KIVOTOS GUEST READY" in open(com, "rb").read(), 120,
                 "the test guest never came up", qemu)
        report(kivotos, work, runs, spice, vnc)
    finally:
        qemu.terminate()
        qemu.wait()


def report(kivotos, work, runs, spice, vnc):
    configuration = os.path.join(work, "Bench.kvt")
    scenario = os.path.join(work, "enhanced.scenario")
    with open(scenario, "w") as file:
        file.write('click "Bench - Kivotos" EnhancedSessionButton\nwait 600000\n')
    base = dict(os.environ)
    program = dict(base, KIVOTOS_HOST_ENGINE="simulated", KIVOTOS_HOST_STATE=os.path.join(work, "host"),
                   KIVOTOS_PRESENTER="gtk")

    def fresh_configuration():
        with open(configuration, "wb") as file:
            file.write(b'\xef\xbb\xbf{"Kivotos": {"Type": "VirtualMachine", "Version": 1, "GuestType": "Linux",'
                       b' "Name": "Bench", "ProcessorCount": 2, "MemorySize": 1024}}')

    # Only the enhanced screen is served: the basic session waits on its placeholder, so that
    # the first picture of the guest is the enhanced session's.
    enhanced = dict(program, KIVOTOS_HOST_GUEST_ENHANCED_SCREEN=spice, KIVOTOS_USER_SCENARIO=scenario)
    sides = [("kivotos", lambda: [kivotos, configuration], enhanced),
             ("remote-viewer", lambda: ["remote-viewer", f"spice+unix://{spice}"], base)]
    results = {"kivotos": [], "remote-viewer": []}
    for run in range(runs):
        for name, argv, environment in (sides[::-1] if run % 2 else sides):
            fresh_configuration()
            results[name].append(first_frame(name, argv(), environment))
    fresh_configuration()
    both = dict(program, KIVOTOS_HOST_GUEST_SCREEN=vnc, KIVOTOS_HOST_GUEST_ENHANCED_SCREEN=spice)
    switches = switch([kivotos, configuration], both, 2 * runs)
    print(f"{runs} runs, the sides taking turns to go first; milliseconds (median / largest);"
          f" load average {os.getloadavg()[0]:.2f}")
    for name, firsts in results.items():
        print(f"{name:13}  start -> first frame over SPICE {statistics.median(firsts):7.1f} / {max(firsts):7.1f}"
              f" (smallest {min(firsts):5.1f})")
    k, r = statistics.median(results["kivotos"]), statistics.median(results["remote-viewer"])
    print(f"kivotos / remote-viewer: first frame over SPICE {k / r:.2f}x")
    to_enhanced, to_basic = switches[0::2], switches[1::2]
    print(f"session switch -> first frame: basic to enhanced {statistics.median(to_enhanced):7.1f} /"
          f" {max(to_enhanced):7.1f}, enhanced to basic {statistics.median(to_basic):7.1f} / {max(to_basic):7.1f}")


main()
