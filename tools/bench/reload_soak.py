#!/usr/bin/env python3
"""Memory per page load, the client beside the bare engine.

Both load a workspace page from one loopback server; the page reloads itself
every PERIOD seconds. Half-way between two loads the page asks the server for
/tick, and the server then reads the memory of the process that asked (the
UI process, from the pid it started) and of its web process. The growth per
load is the least-squares slope of those samples over the load count, once
the first quarter of the loads has passed (caches fill then).

Run under a display and a session bus (reload-soak.sh does it):
  reload_soak.py BUILD_DIR PERIOD_S LOADS [calls,poll,navigate]
With "calls", each load of the client's page also makes ten bridge calls;
with "poll", each load starts a request that the server answers after 25 s;
with "navigate", the page goes to a new address (a new history entry, the
left document kept for going back) instead of reloading.
"""

import http.server
import os
import subprocess
import sys
import threading
import time

PORT = 47831  # the e2e build's workspace origin

PAGE = """<!doctype html>
<html lang="fr"><head><meta charset="utf-8"><title>Le fil du cabinet</title></head>
<body><h1>Le fil du cabinet</h1><p id="n"></p>
<iframe src="/frame" width="200" height="80"></iframe>
<iframe src="http://localhost:%(port)d/frame" width="200" height="80"></iframe>
<ul>%(items)s</ul>
<script>
const who = "%(who)s";
const period = %(period_ms)d;
const ipc = window.__ORVANE_IPC__;
if (%(poll)s) fetch('/poll').catch(() => {});
if (ipc && %(calls)s) {
  for (let i = 0; i < 10; i++) ipc.invoke('soak_' + i, { i: i }).catch(() => {});
}
setTimeout(() => fetch('/tick?who=' + who).catch(() => {}), period / 2);
setTimeout(() => {
  if (!%(navigate)s) return location.reload();
  const next = new URL(location.href);
  next.searchParams.set('n', String(Number(next.searchParams.get('n') || 0) + 1));
  location.href = next.href;
}, period);
</script></body></html>
"""


# A page of some weight: a list, a frame of its own origin and one of another.
ITEMS = "".join(f"<li><a href='#{i}'>Dossier {i}</a> <span>mis à jour</span></li>" for i in range(300))
FRAME = """<!doctype html><html><body><p>cadre</p>
<script>document.body.append(String(Date.now()));</script></body></html>"""


def status_kib(pid, field):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def children(pid):
    out = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
            ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        except (OSError, ValueError):
            continue
        if ppid == pid:
            out.append(int(entry))
    return out


def web_process(root):
    todo, seen = [root], set()
    while todo:
        pid = todo.pop()
        if pid in seen:
            continue
        seen.add(pid)
        try:
            with open(f"/proc/{pid}/comm") as f:
                if f.read().startswith("WebKitWebProces"):
                    return pid
        except OSError:
            continue
        todo.extend(children(pid))
    return None


class Subject:
    def __init__(self, name, argv, env):
        self.name = name
        self.proc = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.loads = 0
        # (load, web RssAnon, web VmRSS, UI RssAnon, UI peak RSS since the last sample, UI VmRSS,
        # UI RssShmem)
        self.samples = []

    def sample(self):
        web = web_process(self.proc.pid)
        if web is None:
            return
        ui = self.proc.pid
        values = (status_kib(web, "RssAnon"), status_kib(web, "VmRSS"), status_kib(ui, "RssAnon"),
                  status_kib(ui, "VmHWM"), status_kib(ui, "VmRSS"), status_kib(ui, "RssShmem"))
        # The next sample's peak is the peak since this one: around one load.
        try:
            with open(f"/proc/{ui}/clear_refs", "w") as f:
                f.write("5")
        except OSError:
            pass
        if None not in values:
            self.samples.append((self.loads,) + values)


def slope(points):
    n = len(points)
    if n < 3:
        return float("nan")
    mx = sum(x for x, _ in points) / n
    my = sum(y for _, y in points) / n
    sxx = sum((x - mx) ** 2 for x, _ in points)
    return sum((x - mx) * (y - my) for x, y in points) / sxx if sxx else float("nan")


def main():
    build, period, loads = sys.argv[1], float(sys.argv[2]), int(sys.argv[3])
    options = sys.argv[4].split(",") if len(sys.argv) > 4 else []
    calls, poll, navigate = "calls" in options, "poll" in options, "navigate" in options
    subjects = {}
    lock = threading.Lock()

    class Handler(http.server.BaseHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def reply(self, body, kind="text/html; charset=utf-8"):
            data = body.encode()
            self.send_response(200)
            self.send_header("Content-Type", kind)
            self.send_header("Content-Length", str(len(data)))
            self.send_header("Cache-Control", "no-store")
            self.end_headers()
            self.wfile.write(data)

        def do_GET(self):
            path, _, query = self.path.partition("?")
            if path == "/api/health":
                return self.reply('{"ok":true}', "application/json")
            if path in ("/dashboard", "/bare"):
                who = "client" if path == "/dashboard" else "bare"
                with lock:
                    if who in subjects:
                        subjects[who].loads += 1
                return self.reply(PAGE % {"who": who, "period_ms": int(period * 1000),
                                          "calls": "true" if calls else "false", "port": PORT,
                                          "poll": "true" if poll else "false",
                                          "navigate": "true" if navigate else "false",
                                          "items": ITEMS})
            if path == "/frame":
                return self.reply(FRAME)
            if path == "/poll":
                time.sleep(25)
                try:
                    return self.reply("{}", "application/json")
                except OSError:
                    return None
            if path == "/tick":
                who = query.partition("who=")[2]
                with lock:
                    if who in subjects:
                        subjects[who].sample()
                return self.reply("", "text/plain")
            self.send_response(404)
            self.end_headers()

    class Server(http.server.ThreadingHTTPServer):
        daemon_threads = True

        def handle_error(self, request, client_address):
            # A page that went away before its answer (a long poll).
            if not isinstance(sys.exc_info()[1], ConnectionError):
                super().handle_error(request, client_address)

    server = Server(("127.0.0.1", PORT), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    env = dict(os.environ)
    bare_env = dict(env)
    render_nodes = [n for n in os.listdir("/dev/dri") if n.startswith("renderD")] if os.path.isdir("/dev/dri") else []
    if not render_nodes:
        # The rendering path the client takes without a GPU render node: the
        # same frame buffers on both sides.
        bare_env.setdefault("WEBKIT_DISABLE_DMABUF_RENDERER", "1")
        bare_env.setdefault("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1")
    with lock:
        subjects["client"] = Subject("client", [f"{build}/tests/e2e/orvane-desktop-e2e"], env)
        subjects["bare"] = Subject("bare", [f"{build}/tests/bench/bare_engine_probe", "idle",
                                            f"http://127.0.0.1:{PORT}/bare"], bare_env)
    deadline = time.monotonic() + period * (loads + 4) + 60
    try:
        while time.monotonic() < deadline:
            with lock:
                if all(s.loads > loads for s in subjects.values()):
                    break
                if any(s.proc.poll() is not None for s in subjects.values()):
                    print("a process ended before the soak did", file=sys.stderr)
                    break
            time.sleep(0.5)
    finally:
        for s in subjects.values():
            s.proc.terminate()
        for s in subjects.values():
            try:
                s.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                s.proc.kill()
        server.shutdown()

    print(f"reload every {period:g} s, {loads} loads{', ten calls per load' if calls else ''}"
          f"{', a 25 s long poll per load' if poll else ''}"
          f"{', each load a new history entry' if navigate else ''}; "
          "KiB per load after the first quarter (web process anonymous / resident, UI process anonymous)")
    for name in ("client", "bare"):
        s = subjects[name]
        kept = [p for p in s.samples if p[0] > max(2, s.loads // 4)]
        web_anon = slope([(p[0], p[1]) for p in kept])
        web_rss = slope([(p[0], p[2]) for p in kept])
        ui_anon = slope([(p[0], p[3]) for p in kept])
        last = s.samples[-1] if s.samples else (0, 0, 0, 0, 0, 0, 0)
        shmem = [p[6] for p in kept] or [0]
        jumps = sorted(p[4] - p[5] for p in kept[1:])
        jump = jumps[len(jumps) // 2] if jumps else 0
        print(f"{name:7s} web {web_anon:8.1f} / {web_rss:8.1f}   UI {ui_anon:7.1f}   "
              f"UI peak over resident around a load (median) {jump} KiB, UI shared memory "
              f"{min(shmem)}-{max(shmem)} KiB   "
              f"({len(kept)} samples; at the end web {last[2] // 1024} MiB, UI anon {last[3] // 1024} MiB)")


if __name__ == "__main__":
    main()
