#!/usr/bin/python3
# The screen benchmark (run by bench/screen.sh): a VNC server of its own shows one solid colour,
# on a Unix socket to the program (GTK presenter, basic session) and on local TCP to gvncviewer;
# the two are started in turn, and the X screen is watched for what they show:
#   start -> first frame   from the process start to the server's colour on the screen
#   update -> redraw       from the server sending a new colour to the screen showing it
#   peak memory            the viewer's maximum resident set size
import multiprocessing, os, socket, statistics, struct, subprocess, sys, threading, time

import gi
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk

WIDTH, HEIGHT = 1024, 768
COLOURS = [(255, 0, 255), (0, 128, 255)]


def colours(turn):
    """The two colours of one measurement, its own: what an earlier viewer left on a screen that
    nothing repaints (a window manager's root window) is never taken for this one's picture."""
    return [(255, turn % 256, 255), (0, 128, 255 - turn % 256)]


class Server:
    """RFB 3.8, no security, raw encoding, one solid colour; shared among clients."""

    def __init__(self, path, port):
        self.path = path
        self.colour = COLOURS[0]
        self.lock = threading.Condition()
        self.generation = 0
        self.sent = {}  # generation -> time the update left
        if os.path.exists(path):
            os.unlink(path)
        # The program on the Unix socket, gvncviewer (which takes no socket path) on local TCP.
        tcp = socket.socket()
        tcp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        tcp.bind(("127.0.0.1", port))
        local = socket.socket(socket.AF_UNIX)
        local.bind(path)
        for listener in (local, tcp):
            listener.listen(4)
            threading.Thread(target=self.accept, args=(listener,), daemon=True).start()

    def accept(self, listener):
        while True:
            client, _ = listener.accept()
            if client.family != socket.AF_UNIX:
                client.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            threading.Thread(target=self.serve, args=(client,), daemon=True).start()

    def change(self, colour):
        with self.lock:
            self.colour = colour
            self.generation += 1
            self.lock.notify_all()
            return self.generation

    def serve(self, client):
        def read(n):
            data = b""
            while len(data) < n:
                chunk = client.recv(n - len(data))
                if not chunk:
                    raise EOFError
                data += chunk
            return data
        try:
            client.sendall(b"RFB 003.008\n")
            read(12)
            client.sendall(bytes([1, 1]))
            read(1)
            client.sendall(struct.pack(">I", 0))
            read(1)
            name = b"bench"
            # 32 bpp, depth 24, little endian, true colour, red at 16, green at 8, blue at 0
            client.sendall(struct.pack(">HHBBBBHHHBBB3xI", WIDTH, HEIGHT, 32, 24, 0, 1, 255, 255, 255, 16, 8, 0,
                                       len(name)) + name)
            fmt = {"big": False, "shifts": (16, 8, 0)}
            pending = threading.Event()
            shown = [-1]
            threading.Thread(target=self.push, args=(client, fmt, pending, shown), daemon=True).start()
            while True:
                kind = read(1)[0]
                if kind == 0:
                    body = read(19)
                    bpp, depth, big, true = body[3], body[4], body[5], body[6]
                    fmt["big"] = bool(big)
                    fmt["shifts"] = (body[13], body[14], body[15])
                    fmt["bpp"] = bpp
                elif kind == 2:
                    count = struct.unpack(">xH", read(3))[0]
                    read(4 * count)
                elif kind == 3:
                    incremental = read(9)[0]
                    if not incremental:
                        shown[0] = -1
                    pending.set()
                elif kind == 4:
                    read(7)
                elif kind == 5:
                    read(5)
                elif kind == 6:
                    length = struct.unpack(">3xI", read(7))[0]
                    read(length)
        except (EOFError, OSError):
            client.close()

    def push(self, client, fmt, pending, shown):
        try:
            while True:
                pending.wait()
                with self.lock:
                    while shown[0] == self.generation:
                        self.lock.wait()
                    generation, colour = self.generation, self.colour
                pending.clear()
                r, g, b = colour
                rs, gs, bs = fmt["shifts"]
                value = (r << rs) | (g << gs) | (b << bs)
                pixel = struct.pack(">I" if fmt["big"] else "<I", value)
                frame = struct.pack(">BxHHHHHi", 0, 1, 0, 0, WIDTH, HEIGHT, 0) + pixel * (WIDTH * HEIGHT)
                client.sendall(frame)
                with self.lock:
                    self.sent.setdefault(generation, time.monotonic())
                shown[0] = generation
        except OSError:
            pass


def run_server(path, port, control):
    server = Server(path, port)
    while True:
        request, value = control.recv()
        if request == "change":
            control.send(server.change(value))
        elif request == "sent":
            with server.lock:
                control.send(server.sent.get(value))


class ServerProcess:
    """The server in a process of its own, so that watching the screen never slows it down."""

    def __init__(self, path, port):
        self.path = path
        self.control, theirs = multiprocessing.Pipe()
        self.process = multiprocessing.Process(target=run_server, args=(path, port, theirs), daemon=True)
        self.process.start()
        while not os.path.exists(path):
            time.sleep(0.01)

    def change(self, colour):
        self.control.send(("change", colour))
        return self.control.recv()

    def sent(self, generation):
        self.control.send(("sent", generation))
        return self.control.recv()


def screen_shows(colour, where=None):
    """Where on the X screen `colour` is (a coarse search), or None."""
    root = Gdk.get_default_root_window()
    if where:
        pixels = Gdk.pixbuf_get_from_window(root, where[0], where[1], 1, 1).get_pixels()
        return where if tuple(pixels[:3]) == colour else None
    width, height = root.get_width(), root.get_height()
    image = Gdk.pixbuf_get_from_window(root, 0, 0, width, height)
    data, stride, channels = image.get_pixels(), image.get_rowstride(), image.get_n_channels()
    for y in range(16, height, 32):
        row = y * stride
        for x in range(16, width, 32):
            at = row + x * channels
            if tuple(data[at:at + 3]) == colour:
                return (x, y)
    return None


def measure(name, argv, environment, server, updates, turn):
    palette = colours(turn)
    server.change(palette[0])
    began = time.monotonic()
    child = subprocess.Popen(argv, env=environment, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    where = None
    while where is None:
        if child.poll() is not None or time.monotonic() - began > 60:
            sys.exit(f"{name} never showed the screen")
        where = screen_shows(palette[0])
    first = (time.monotonic() - began) * 1000
    time.sleep(0.5)
    latencies = []
    for i in range(updates):
        colour = palette[(i + 1) % 2]
        generation = server.change(colour)
        # A window manager may have moved the window since: then it is looked for again.
        while (found := screen_shows(colour, where) or screen_shows(colour)) is None:
            if time.monotonic() - began > 120:
                sys.exit(f"{name} never showed update {i}")
        where = found
        seen = time.monotonic()
        sent = server.sent(generation) or seen
        latencies.append((seen - sent) * 1000)
        time.sleep(0.05)
    with open(f"/proc/{child.pid}/status") as status:
        peak = next(int(line.split()[1]) for line in status if line.startswith("VmHWM:"))
    child.terminate()
    child.wait()
    return first, latencies, peak / 1024


def main():
    kivotos, work, runs, updates = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    # A free port from 5900 on: gvncviewer names its server by display number.
    for port in range(5990, 6090):
        probe = socket.socket()
        try:
            probe.bind(("127.0.0.1", port))
            break
        except OSError:
            continue
        finally:
            probe.close()
    server = ServerProcess(os.path.join(work, "vnc"), port)
    report(kivotos, work, runs, updates, server, port)


def report(kivotos, work, runs, updates, server, port):
    configuration = os.path.join(work, "Bench.kvt")
    base = dict(os.environ)
    results = {"kivotos": [], "gvncviewer": []}
    for run in range(runs):
        with open(configuration, "wb") as file:
            file.write(b'\xef\xbb\xbf{"Kivotos": {"Type": "VirtualMachine", "Version": 1, "GuestType": "Linux",'
                       b' "Name": "Bench", "ProcessorCount": 2, "MemorySize": 1024}}')
        program = dict(base, KIVOTOS_HOST_ENGINE="simulated", KIVOTOS_HOST_STATE=os.path.join(work, "host"),
                       KIVOTOS_HOST_GUEST_SCREEN=server.path,
                       KIVOTOS_PRESENTER="gtk")
        sides = [("kivotos", [kivotos, configuration], program),
                 ("gvncviewer", ["gvncviewer", f"127.0.0.1:{port - 5900}"], base)]
        # Each side goes first in every other run, so that neither always meets a machine the
        # other has just warmed up (or loaded).
        for turn, (name, argv, environment) in enumerate(sides[::-1] if run % 2 else sides, start=2 * run):
            results[name].append(measure(name, argv, environment, server, updates, turn))
    print(f"{runs} runs, {updates} updates each, the sides taking turns to go first; milliseconds (median / largest),"
          f" MiB; load average {os.getloadavg()[0]:.2f}")
    medians = {}
    for name, rows in results.items():
        firsts = [row[0] for row in rows]
        latencies = [value for row in rows for value in row[1]]
        peaks = [row[2] for row in rows]
        medians[name] = (statistics.median(firsts), statistics.median(latencies))
        print(f"{name:10}  start -> first frame {statistics.median(firsts):7.1f} / {max(firsts):7.1f}"
              f" (smallest {min(firsts):5.1f})"
              f"   update -> redraw {statistics.median(latencies):6.1f} / {max(latencies):6.1f}"
              f"   peak memory {statistics.median(peaks):5.1f} / {max(peaks):5.1f}")
    k, g = medians["kivotos"], medians["gvncviewer"]
    print(f"kivotos / gvncviewer: first frame {k[0] / g[0]:.2f}x, update -> redraw {k[1] / g[1]:.2f}x")


main()
