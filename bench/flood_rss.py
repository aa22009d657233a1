#!/usr/bin/env python3
"""The daemon's memory under a flood of raw peers and after they leave.

Starts DAEMON (a kivsyshald) over a scratch root in a scratch runtime folder, connects PEERS raw
clients that each send pings without ever reading the replies until their socket takes no more
(or PINGS each), and half as many that leave a message half-sent (a header announcing 1 MiB and
one record). Prints the daemon's VmRSS before, under the flood and 3 s after every peer left.

    bench/flood_rss.py DAEMON [PEERS] [PINGS]
"""
import os, select, socket, struct, subprocess, sys, tempfile, time

def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return -1

def main():
    daemon = sys.argv[1]
    peers = int(sys.argv[2]) if len(sys.argv) > 2 else 500
    pings = int(sys.argv[3]) if len(sys.argv) > 3 else 100000
    runtime = tempfile.mkdtemp(prefix="kiv-flood-rt-")
    root = tempfile.mkdtemp(prefix="kiv-flood-root-")
    os.mkdir(os.path.join(root, "out"))
    env = dict(os.environ, KIV_HOST_RUNTIME_DIR=runtime, ANDROID_LOG_TAGS="*:e")
    proc = subprocess.Popen(["prlimit", "--nofile=8192", "--", daemon, "--root", root,
                             "--threads", "4"], env=env, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True)
    for line in proc.stdout:
        if "kivsyshald: ready" in line:
            break
    path = os.path.join(runtime, "vendor.ruv.hardware.kivsyshal@1.2::IKivsyshal-kivsyshal")
    before = rss_kib(proc.pid)
    ping = struct.pack("<IIiIII", 1, 0, 0x0f504e47, 0, 0, 0)
    socks = []
    for i in range(peers):
        s = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        s.connect(path)
        s.recv(4096)  # the hello
        s.send(ping)  # at once, so that no rule for silent clients closes it
        s.setblocking(False)
        socks.append(s)
    start = time.time()
    closed = 0
    # Each peer sends until the daemon stops reading it (no room for 200 ms) or PINGS went.
    for s in socks:
        sent = 0
        while sent < pings:
            try:
                s.send(ping)
                sent += 1
            except BlockingIOError:
                if not select.select([], [s], [], 0.2)[1]:
                    break
            except OSError:
                closed += 1
                break
    half = []
    for i in range(peers // 2):
        s = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        s.connect(path)
        s.recv(4096)
        header = struct.pack("<IIiIII", 1, 0, 0x0f504e47, 0, 1024 * 1024, 0)
        s.send(header + b"x" * (65536 - len(header)))
        half.append(s)
    time.sleep(2)
    under = rss_kib(proc.pid)
    for s in socks + half:
        s.close()
    time.sleep(3)
    after = rss_kib(proc.pid)
    proc.terminate()
    proc.wait()
    print(f"{daemon}: {peers} flooding + {peers // 2} half-sent peers: RSS before {before} KiB, "
          f"under the flood {under} KiB ({(under - before) / 1024:.1f} MiB more, "
          f"{(under - before) / peers:.0f} KiB per flooding peer), "
          f"3 s after they left {after} KiB; flood sent in {time.time() - start:.1f} s, "
          f"{closed} flooding peers closed by the daemon")

main()
