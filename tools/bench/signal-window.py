#!/usr/bin/env python3
"""How long a quit signal still has its default action after the program is
started: from the exec until its first instruction blocks the quit signals
(the dynamic loader maps and relocates every library before that).

Seen from outside: the time from starting the program until its
/proc/<pid>/status shows SIGTERM blocked, against a reference measured in the
same run, interleaved: a program of a few lines whose first instruction does
the same but links nothing but the C library. The difference is what the
program's libraries cost. Also reads the dynamic loader's own statistics
(LD_DEBUG=statistics): the share of its time spent on relocation, which the
program's bind-now hardening makes eager.

    tools/bench/signal-window.py [build-dir] [runs]
"""

import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

SIGTERM_BIT = 1 << (15 - 1)

REFERENCE = r"""
#include <signal.h>
static void first(void) {
    sigset_t s;
    sigemptyset(&s);
    sigaddset(&s, SIGTERM);
    sigprocmask(SIG_BLOCK, &s, 0);
}
__attribute__((section(".preinit_array"), used)) static void (*const f)(void) = first;
#include <unistd.h>
int main(void) { sleep(10); return 0; }
"""


def blocked_after(argv, env):
    """Milliseconds from the start of the program to SIGTERM blocked in it; None if it ended first."""
    start = time.monotonic()
    child = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
    status = f"/proc/{child.pid}/status"
    seen = None
    try:
        while seen is None:
            try:
                with open(status) as f:
                    text = f.read()
            except OSError:
                break
            m = re.search(r"^SigBlk:\s*([0-9a-f]+)", text, re.M)
            # Before the exec the status is that of the forked Python.
            if m and int(m.group(1), 16) & SIGTERM_BIT and exec_done(child.pid, argv[0]):
                seen = (time.monotonic() - start) * 1000
            elif child.poll() is not None:
                break
    finally:
        if child.poll() is None:
            child.kill()
        child.wait()
    return seen


def exec_done(pid, program):
    try:
        return os.path.realpath(f"/proc/{pid}/exe") == os.path.realpath(program)
    except OSError:
        return False


def loader_statistics(argv, env):
    """The dynamic loader's total start-up cycles and relocation share for one run."""
    env = dict(env, LD_DEBUG="statistics")
    out = subprocess.run(argv, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, text=True, errors="replace").stderr
    total = re.search(r"total startup time in dynamic loader:\s*([0-9,]+)", out)
    share = re.search(r"time needed for relocation:\s*[0-9,]+ cycles \(([0-9.]+)%\)", out)
    objects = re.search(r"number of relocations:\s*([0-9,]+)", out)
    if not (total and share):
        return None
    return (int(total.group(1).replace(",", "")), float(share.group(1)),
            int(objects.group(1).replace(",", "")) if objects else 0)


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 30
    program = os.path.join(build, "src", "orvane-desktop")
    with tempfile.TemporaryDirectory() as scratch:
        reference = os.path.join(scratch, "reference")
        source = reference + ".c"
        with open(source, "w") as f:
            f.write(REFERENCE)
        subprocess.run(["cc", "-O2", "-o", reference, source], check=True)
        # Seen, then killed: the client is started as a user would, but with
        # no display and folders of its own, so that nothing of it lasts.
        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "WAYLAND_DISPLAY") and not k.startswith("XDG_")}
        for name in ("RUNTIME", "CONFIG", "DATA", "CACHE"):
            folder = os.path.join(scratch, name.lower())
            os.makedirs(folder, mode=0o700)
            env[f"XDG_{name}_DIR" if name == "RUNTIME" else f"XDG_{name}_HOME"] = folder
        client, ref = [], []
        for i in range(runs):
            order = [(program, client), (reference, ref)]
            if i % 2:
                order.reverse()
            for path, into in order:
                ms = blocked_after([path], env)
                if ms is not None:
                    into.append(ms)
        stats = [s for s in (loader_statistics([program, "--version"], env) for _ in range(min(runs, 10))) if s]

    load = open("/proc/loadavg").read().split()[:3]
    print(f"== quit signals' default-action window ({os.cpu_count()} CPUs, load {' '.join(load)})")
    if not client or not ref:
        print("no measurement")
        return 1
    c, r = statistics.median(client), statistics.median(ref)
    p90 = sorted(client)[max(0, int(len(client) * 0.9 + 0.999) - 1)]
    print(f"exec to quit signals blocked: client median {c:.1f} ms (p90 {p90:.1f}, max {max(client):.1f}), "
          f"reference median {r:.1f} ms, ratio {c / r:.1f}, difference {c - r:.1f} ms ({len(client)} runs)")
    if stats:
        share = statistics.median(s[1] for s in stats)
        print(f"dynamic loader: relocation is {share:.1f}% of its start-up time (median of {len(stats)}), "
              f"{stats[0][2]} relocations")
    return 0


if __name__ == "__main__":
    sys.exit(main())
