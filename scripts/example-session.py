# One run of the program for run-example.sh: prints the host's trace and the guest's COM1 lines
# side by side, and does what a person at the guest's console or the configuration file would
# when the trace shows a given step. Standard library only (Debian's /usr/bin/python3).
#   example-session.py PROGRAM CONFIGURATION COM_SOCKET [PATTERN ACTION]...
# ACTION: "send:TEXT" writes TEXT to COM1; "edit:SCRIPT" runs a Python snippet on the
# configuration (as `config`, the "Kivotos" object), then writes the file back with its mark.
import json
import os
import re
import socket
import subprocess
import sys
import threading
import time

program, configuration, com_socket = sys.argv[1:4]
triggers = list(zip(sys.argv[4::2], sys.argv[5::2]))
printing = threading.Lock()
serial = {"socket": None}
ansi = re.compile(r"\x1b\[[0-9;?=]*[A-Za-z]")


def show(line):
    with printing:
        print(line, flush=True)


def read_serial():
    for _ in range(600):
        try:
            connection = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            connection.connect(com_socket)
            break
        except OSError:
            time.sleep(0.05)
    else:
        show("[console] COM1 never opened at " + com_socket)
        return
    serial["socket"] = connection
    buffer = b""
    while True:
        chunk = connection.recv(4096)
        if not chunk:
            return
        buffer += chunk
        while b"\n" in buffer:
            line, buffer = buffer.split(b"\n", 1)
            text = ansi.sub("", line.decode("utf-8", "replace")).strip("\r")
            if text.strip():
                show("[guest] " + text)


def act(action):
    kind, _, argument = action.partition(":")
    if kind == "send":
        for _ in range(100):
            if serial["socket"]:
                break
            time.sleep(0.05)
        show("[console] COM1 <- " + argument)
        try:
            serial["socket"].sendall(argument.encode() + b"\r\n")
        except (OSError, AttributeError) as error:
            show("[console] COM1 is closed: " + str(error))
    elif kind == "edit":
        with open(configuration, "rb") as file:
            text = file.read().decode("utf-8-sig")
        whole = json.loads(text)
        exec(argument, {"config": whole["Kivotos"]})
        with open(configuration, "wb") as file:
            file.write(b"\xef\xbb\xbf" + json.dumps(whole, indent=2).encode())
        show("[console] configuration edited: " + argument)


process = subprocess.Popen([program, configuration], stderr=subprocess.PIPE, text=True)
threading.Thread(target=read_serial, daemon=True).start()
pending = list(triggers)
for line in process.stderr:
    line = line.rstrip("\n")
    show(line)
    while pending and pending[0][0] in line:
        pattern, action = pending.pop(0)
        # Later: give the program its moment (the trace line comes before the step finishes).
        threading.Timer(1.0, act, [action]).start()
sys.exit(process.wait())
