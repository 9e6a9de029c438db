#!/usr/bin/env python3
"""Window test of zorvik-app: the real program under a virtual display (xvfb-run) and a
private D-Bus session (dbus-run-session), with HOME, the XDG folders and XDG_RUNTIME_DIR in
a fresh temporary folder.

  window_test.py <zorvik-app> <artifacts folder> <fake_notifyd> [<zorvik-app of the release build>]

fake_notifyd stands in for the desktop's notification service on the private session bus.
The first program is the test build (sanitizers on); the second, when given, is built as
`make run` builds it.

Release build: SIGTERM, and in another case SIGINT, stop every service and end the program
with status 0 and the exit-signal line, leaving no runtime hint in projects.json.

Test build: it stays alive when left idle for a minute (it starts first and is left alone
while the release cases run). Then, with ZORVIK_SEED_DEMO set: the main window shows the embedded page (a screenshot is
saved to the artifacts folder as zorvik-app-main.png), GET /api/status answers with the token
of agent-token, the demo project runs and answers on 127.0.0.1:8123, a second launch hands
over and leaves one instance, a service started from the page bridge reaches "running" and
the page receives its events, "Settings…" opens the settings window, drawn each time it is
opened and titled as its page in either language, where the language switches, "Open in
Terminal" starts the terminal (a fake one on the PATH) in the project's folder; a folder
with a package.json dropped on the window fills in the add dialog through the real folder
commands; the Tools domain shows the eight demo tools from the real catalog commands
(zorvik-app-tools.png) and a note saved in a tool's detail comes back in the next snapshot;
a real Ctrl+A selects every project of the gallery and of the list, and the text of a text
field; the main window and the About box carry the tray's icon as their window icon, and the
About box draws it as its logo (zorvik-app-about.png); a confirmation takes the keyboard when
it is shown and gives it back to the main window once answered, Return answering Cancel and Tab
moving on to OK; the confirmation of deleting a project with a 300-character name lies within the
screen in either language (zorvik-app-delete-long-en.png, zorvik-app-delete-long-zh.png); revealing
"~" or a missing "~/..." is refused with dir_not_found; 100 services started at once each send
their notification, with no sanitizer report and no GLib critical; SIGTERM stops every service
and ends the program with status 0 and the exit-signal line.

The demo project's port 8123 is the product's own, fixed: when another program holds it, the
demo server cannot listen, and that one check is skipped with a message saying so.
"""
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.error
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import inspector  # noqa: E402
import x11  # noqa: E402
import xwd_png  # noqa: E402

APP = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else None
ARTIFACTS = os.path.abspath(sys.argv[2]) if len(sys.argv) > 2 else tempfile.gettempdir()
NOTIFYD = os.path.abspath(sys.argv[3]) if len(sys.argv) > 3 else None
RELEASE_APP = os.path.abspath(sys.argv[4]) if len(sys.argv) > 4 else None
START_TIMEOUT = 90  # generous: a loaded machine, a sanitizer build, WebKit's first start
IDLE_SECONDS = 60
EXIT_LINE = "exit signal received: stopping all managed services…"
# What must never appear on the test build's standard error.
FAULT_MARKS = ("ERROR: AddressSanitizer", "runtime error:", "ERROR: LeakSanitizer", "-CRITICAL **",
               "GLib-WARNING **", "GLib-GObject-WARNING **", "GLib-GIO-WARNING **")
DEMO_PORT = 8123


def read_text(path):
    with open(path) as f:
        return f.read()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def listening_sockets(port):
    """The inodes of the TCP sockets listening on `port`, on any address."""
    inodes = set()
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            rows = read_text(table).splitlines()[1:]
        except OSError:
            continue
        for row in rows:
            fields = row.split()
            if fields[3] == "0A" and int(fields[1].rsplit(":", 1)[1], 16) == port:
                inodes.add(fields[9])
    return inodes


def group_sockets(pgid):
    """The inodes of the sockets open in the processes of the process group `pgid` (a service
    runs in a group of its own, led by the pid the engine reports)."""
    inodes = set()
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            if int(read_text("/proc/%s/stat" % entry).rsplit(")", 1)[1].split()[2]) != pgid:
                continue
            for fd in os.listdir("/proc/%s/fd" % entry):
                link = os.readlink("/proc/%s/fd/%s" % (entry, fd))
                if link.startswith("socket:["):
                    inodes.add(link[len("socket:["):-1])
        except (OSError, IndexError, ValueError):
            continue
    return inodes


def http_get(url):
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    with opener.open(url, timeout=10) as r:
        return r.status, r.read().decode("utf-8", "replace")


def wait_for(what, check, timeout):
    deadline = time.monotonic() + timeout
    last = None
    while time.monotonic() < deadline:
        try:
            value = check()
            if value:
                return value
        except Exception as e:  # noqa: BLE001 - retried until the deadline
            last = e
        time.sleep(0.25)
    raise AssertionError("timed out waiting for %s (last error: %r)" % (what, last))


def pid_alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    # A zombie is not alive for our purpose.
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().split(")")[-1].split()[0] != "Z"
    except OSError:
        return False


def program_env(root, port):
    """The environment of a zorvik-app of its own: HOME, the XDG folders and XDG_RUNTIME_DIR
    in fresh folders below `root`, the local API on `port`, and what WebKit needs under Xvfb."""
    home = os.path.join(root, "home")
    runtime = os.path.join(root, "run")
    os.makedirs(home)
    os.mkdir(runtime, 0o700)
    return {
        "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
        "HOME": home,
        "XDG_DATA_HOME": os.path.join(home, ".local/share"),
        "XDG_CONFIG_HOME": os.path.join(home, ".config"),
        "XDG_CACHE_HOME": os.path.join(home, ".cache"),
        "XDG_RUNTIME_DIR": runtime,
        "SHELL": "/bin/sh",
        "ZORVIK_API_PORT": str(port),
        "LANG": "C.UTF-8",
        # Xvfb has no GPU: WebKit draws without DMA-BUF and compositing.
        "WEBKIT_DISABLE_DMABUF_RENDERER": "1",
        "WEBKIT_DISABLE_COMPOSITING_MODE": "1",
        "ASAN_OPTIONS": "detect_leaks=0",
    }


def api_request(port, token, method, path, body=None):
    """One local API request: (status, decoded body)."""
    req = urllib.request.Request("http://127.0.0.1:%d%s" % (port, path), method=method,
                                 data=None if body is None else json.dumps(body).encode())
    req.add_header("x-zorvik-token", token)
    if body is not None:
        req.add_header("content-type", "application/json")
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    try:
        with opener.open(req, timeout=30) as r:
            return r.status, json.loads(r.read())
    except urllib.error.HTTPError as e:
        return e.code, json.loads(e.read() or b"null")


def end_program(proc, pid, root):
    """Ends a program that a test left running: SIGTERM to `pid` first (the program's exit
    road stops its services), SIGKILL to `proc`'s group after 30 s, then anything still
    running in a folder below `root` (a service the exit road missed)."""
    if proc.poll() is None:
        try:
            os.kill(pid, signal.SIGTERM)
            proc.wait(timeout=30)
        except (OSError, subprocess.TimeoutExpired):
            pass
    if proc.poll() is None:
        os.killpg(proc.pid, signal.SIGKILL)
        proc.wait(timeout=30)
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if os.readlink("/proc/%s/cwd" % entry).startswith(root + "/"):
                    os.kill(int(entry), signal.SIGKILL)
            except OSError:
                pass


class ZorvikApp:
    """One zorvik-app started under its own display and session bus, with fake_notifyd
    writing the summary of every desktop notification to notices.txt."""

    def __init__(self, program, seed_demo=True):
        self.program = program
        self.root = tempfile.mkdtemp(prefix="zorvik-window-")
        self.port = free_port()
        self.inspector_port = free_port()
        # A fake system terminal: it records the folder it was started in.
        self.bin = os.path.join(self.root, "bin")
        self.terminal_record = os.path.join(self.root, "terminal-opened")
        os.mkdir(self.bin)
        fake_terminal = os.path.join(self.bin, "x-terminal-emulator")
        with open(fake_terminal, "w") as f:
            f.write('#!/bin/sh\necho "$PWD" > "%s.tmp" && mv "%s.tmp" "%s"\n'
                    % (self.terminal_record, self.terminal_record, self.terminal_record))
        os.chmod(fake_terminal, 0o755)
        self.env = program_env(self.root, self.port)
        self.env["PATH"] = self.bin + ":" + self.env["PATH"]
        # WebKit's own remote inspector: the test drives the page bridge through it.
        self.env["WEBKIT_INSPECTOR_HTTP_SERVER"] = "127.0.0.1:%d" % self.inspector_port
        if seed_demo:
            self.env["ZORVIK_SEED_DEMO"] = "1"
        self.data = os.path.join(self.env["XDG_DATA_HOME"], "dev.zorvik.app")
        self.facts = os.path.join(self.root, "facts")
        self.stderr_path = os.path.join(self.root, "stderr.txt")
        wrapper = (
            '"$3" "$1/notices.txt" & '
            'n=0; while [ ! -e "$1/notices.txt.ready" ]; do '
            'n=$((n + 1)); [ $n -le 600 ] || exit 1; sleep 0.05; done; '
            'env > "$1/env"; echo $$ > "$1/pid"; exec "$2"'
        )
        os.mkdir(self.facts)
        self.stderr = open(self.stderr_path, "wb")
        self.proc = subprocess.Popen(
            ["dbus-run-session", "--", "xvfb-run", "-a", "-s", "-screen 0 1280x800x24",
             "sh", "-c", wrapper, "sh", self.facts, program, NOTIFYD],
            env=self.env, stdout=subprocess.DEVNULL, stderr=self.stderr, start_new_session=True)
        # The wrapper writes its environment first, then its pid: once the pid is there, both are.
        try:
            self.pid = wait_for("the program to start", lambda: int(read_text(os.path.join(self.facts, "pid"))), 30)
        except BaseException:
            # Nothing else would end the session, its display and the waiting wrapper.
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait(timeout=30)
            self.stderr.close()
            raise
        self.inner_env = dict(line.split("=", 1) for line in read_text(os.path.join(self.facts, "env")).splitlines()
                              if "=" in line)

    def token(self):
        return wait_for("agent-token", lambda: read_text(os.path.join(self.data, "agent-token")).strip(), START_TIMEOUT)

    def api(self, method, path, body=None, token=None):
        return api_request(self.port, token if token is not None else self.token(), method, path, body)

    def x_env(self):
        """The environment of a client of the program's display."""
        return dict(self.env, DISPLAY=self.inner_env["DISPLAY"], XAUTHORITY=self.inner_env.get("XAUTHORITY", ""))

    def window(self, number):
        """The X id of the program's window `number` (1: main, 2: settings, in their order of creation)."""
        return wait_for("window %d on the display" % number,
                        lambda: x11.app_windows(self.x_env()).get("window/%d" % number), START_TIMEOUT)

    def screenshot(self, path):
        dump = subprocess.run(["xwd", "-root", "-silent"], env=self.x_env(), capture_output=True, timeout=60,
                              check=True).stdout
        width, height, rows = xwd_png.read_xwd(dump)
        xwd_png.write_png(path, width, height, rows)
        return rows

    def launch_again(self):
        env = dict(self.env)
        for key in ("DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS"):
            if key in self.inner_env:
                env[key] = self.inner_env[key]
        return subprocess.run([self.program], env=env, capture_output=True, timeout=START_TIMEOUT)

    def page(self, target, name):
        def connect():
            page = inspector.PageInspector("127.0.0.1", self.inspector_port, target)
            if page.evaluate("location.href") == "zorvik://localhost/" + name:
                return page
            page.close()
            return None
        return wait_for("the page %s in the inspector" % name, connect, START_TIMEOUT)

    def main_page(self):
        return self.page(1, "index.html")

    def settings_page(self):
        return self.page(2, "settings.html")

    def notices(self):
        """The summaries of the notifications shown so far, in order."""
        try:
            return read_text(os.path.join(self.facts, "notices.txt")).splitlines()
        except OSError:
            return []

    def projects_file(self):
        return json.loads(read_text(os.path.join(self.data, "projects.json")))

    def add_and_start(self, ids, command="echo ready; exec sleep 600"):
        """Adds one project per id through the API, then starts them all at once; gives the
        pids of the started services."""
        for pid_id in ids:
            folder = os.path.join(self.root, pid_id)
            os.makedirs(folder, exist_ok=True)
            code, body = self.api("POST", "/api/projects", {"id": pid_id, "name": pid_id, "path": folder,
                                                              "command": command})
            assert code == 200, body
        results = {}

        def start(pid_id):
            results[pid_id] = self.api("POST", "/api/projects/%s/start" % pid_id)
        threads = [threading.Thread(target=start, args=(i,)) for i in ids]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        pids = []
        for pid_id in ids:
            code, body = results[pid_id]
            assert code == 200 and body["data"]["status"] == "running", (pid_id, code, body)
            pids.append(body["data"]["pid"])
        return pids

    def running_pids(self):
        code, body = self.api("GET", "/api/projects")
        assert code == 200, body
        return [v["state"]["pid"] for v in body["data"] if v["state"]["status"] == "running"]

    def stderr_text(self):
        self.stderr.flush()
        with open(self.stderr_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def close(self):
        end_program(self.proc, self.pid, self.root)
        self.stderr.close()
        shutil.rmtree(self.root, ignore_errors=True)


def click_menu_item(page, opener_js, label):
    """Opens a pop-up menu with `opener_js` and clicks its item labelled `label`."""
    page.evaluate(opener_js + "; 0")
    wait_for("the menu item " + label, lambda: page.evaluate(
        "[...document.querySelectorAll('[data-testid=popup-menu] button')].some(b => b.textContent.includes(%s))"
        % json.dumps(label)) is True, 30)
    page.evaluate("[...document.querySelectorAll('[data-testid=popup-menu] button')]"
                  ".find(b => b.textContent.includes(%s)).click(); 0" % json.dumps(label))


def activate(app, action, parameter="[]"):
    """A menu bar item chosen: its application action activated on the session bus."""
    env = dict(app.env, DBUS_SESSION_BUS_ADDRESS=app.inner_env["DBUS_SESSION_BUS_ADDRESS"])
    subprocess.run(["gdbus", "call", "--session", "--dest", "dev.zorvik.app", "--object-path", "/dev/zorvik/app",
                    "--method", "org.gtk.Actions.Activate", action, parameter, "{}"],
                   env=env, check=True, capture_output=True, timeout=30)


def show_form(app, form):
    """The menu bar's "Gallery View" or "List View"."""
    activate(app, "menu-item", "[<'view-%s'>]" % form)


def holds_icon(shot, icon):
    """Whether the picture `shot` (rows of RGB) shows `icon` (rows of RGBA, each pixel opaque or
    transparent) drawn at its own size: every opaque pixel in its colour, and none of the
    transparent ones in a colour of the icon (the theme may draw a soft shadow around it)."""
    size = len(icon)
    opaque = [(x, y, row[4 * x:4 * x + 3]) for y, row in enumerate(icon) for x in range(size) if row[4 * x + 3] == 255]
    clear = [(x, y) for y, row in enumerate(icon) for x in range(size) if row[4 * x + 3] == 0]
    assert len(opaque) + len(clear) == size * size, "the icon has partly transparent pixels"
    colours = {c for _, _, c in opaque}
    x0, y0, first = opaque[0]
    for sy, srow in enumerate(shot):
        for sx in range(len(srow) // 3):
            if srow[3 * sx:3 * sx + 3] != first:
                continue
            ox, oy = sx - x0, sy - y0
            if ox < 0 or oy < 0 or oy + size > len(shot) or 3 * (ox + size) > len(srow):
                continue

            def at(x, y):
                return shot[oy + y][3 * (ox + x):3 * (ox + x) + 3]
            if all(at(x, y) == c for x, y, c in opaque) and not any(at(x, y) in colours for x, y in clear):
                return True
    return False


def wait_for_api(app):
    status = wait_for("GET /api/status", lambda: app.api("GET", "/api/status"), START_TIMEOUT)
    assert status[0] == 200 and status[1]["ok"], status


def fault_lines(text):
    return [line for line in text.splitlines() if any(mark in line for mark in FAULT_MARKS)]


class WindowTest(unittest.TestCase):
    """The cases run in name order on one test-build program, started first and left idle
    while the release build's cases run (those start programs of their own, without the
    demo project)."""

    page_session = None
    marks = 0

    @classmethod
    def setUpClass(cls):
        cls.app = ZorvikApp(APP)
        try:
            wait_for_api(cls.app)
        except Exception:
            cls.app.close()
            raise
        cls.idle_since = time.monotonic()

    @classmethod
    def tearDownClass(cls):
        if cls.page_session:
            cls.page_session.close()
        cls.app.close()

    def main_page(self):
        """One inspector session on the main page for all cases: WebKit may refuse a second."""
        if not WindowTest.page_session:
            WindowTest.page_session = self.app.main_page()
        return WindowTest.page_session

    def assert_settings_drawn(self, settings, xid, shot=None):
        """Waits until the settings page is visible and its window shows a frame drawn since:
        a square of a colour of its own, put at the page's top left corner once the page is
        visible, must appear whole among the window's own pixels, with the page around it. (A dump of
        the whole screen is no proof: there the window may show black though it was drawn.)"""
        app = self.app
        wait_for("the settings page to be visible", lambda: settings.evaluate("document.visibilityState") == "visible",
                 30)
        WindowTest.marks += 1
        colour = (23, 200 - WindowTest.marks, 101)
        settings.evaluate("(() => { let m = document.getElementById('zv-test-mark'); if (!m) {"
                          " m = document.body.appendChild(document.createElement('div')); m.id = 'zv-test-mark';"
                          " m.style.cssText = 'position:fixed;left:0;top:0;width:24px;height:24px;z-index:2147483647'; }"
                          " m.style.background = 'rgb(%d,%d,%d)'; return 0; })()" % colour)

        def drawn():
            width, height, rows = x11.capture(app.x_env(), xid)
            if width < 200 or height < 200:
                return None
            marked = sum(1 for row in rows for x in range(0, len(row), 3) if tuple(row[x:x + 3]) == colour)
            if marked < 24 * 24 or xwd_png.distinct_colours(rows) <= 8:
                return None
            return width, height, rows
        width, height, rows = wait_for("the settings window to draw the page's latest frame", drawn, 30)
        if shot:
            xwd_png.write_png(os.path.join(ARTIFACTS, shot), width, height, rows)

    def signal_exit(self, sig):
        if not RELEASE_APP:
            self.skipTest("no release build given")
        app = ZorvikApp(RELEASE_APP, seed_demo=False)
        self.addCleanup(app.close)
        wait_for_api(app)
        ids = ["one", "two", "three"]
        pids = app.add_and_start(ids)
        self.assertEqual(set(app.projects_file().get("runtime", {})), set(ids))

        os.kill(app.pid, sig)
        self.assertEqual(app.proc.wait(timeout=60), 0, app.stderr_text())
        self.assertIn(EXIT_LINE, app.stderr_text())
        wait_for("the services to end", lambda: not any(pid_alive(p) for p in pids), 10)
        self.assertEqual(app.projects_file().get("runtime", {}), {})

    def test_1_release_build_stops_services_on_sigterm(self):
        self.signal_exit(signal.SIGTERM)

    def test_2_release_build_stops_services_on_sigint(self):
        self.signal_exit(signal.SIGINT)

    def test_3_idle_program_stays_alive(self):
        time.sleep(max(0.0, IDLE_SECONDS - (time.monotonic() - self.idle_since)))
        self.assertTrue(pid_alive(self.app.pid), self.app.stderr_text())
        self.assertEqual(self.app.api("GET", "/api/status")[0], 200)
        self.assertEqual(fault_lines(self.app.stderr_text()), [])

    def test_4_demo_page_api_single_instance_settings(self):
        app = self.app
        # The local API answers with the token from agent-token, and refuses without it.
        self.assertEqual(app.api("GET", "/api/status", token="wrong")[0], 401)

        # The demo project was added and started at start-up: its server answers on the
        # loopback address with the page of the folder the program made for it.
        self.assertTrue(os.path.isfile(os.path.join(app.data, "demo-site", "index.html")))
        with self.subTest("the demo server on port %d" % DEMO_PORT):
            def demo_outcome():
                projects = app.api("GET", "/api/projects")[1]["data"]
                demo = [p for p in projects if p["config"]["id"] == "demo-http"]
                self.assertEqual(len(demo), 1, projects)
                state = demo[0]["state"]
                if state["status"] == "running" and listening_sockets(DEMO_PORT) & group_sockets(state["pid"]):
                    return "listening", demo[0]
                if state["status"] in ("error", "stopped") and listening_sockets(DEMO_PORT):
                    return "port taken", demo[0]
                return None
            outcome, demo = wait_for("the demo server to listen on port %d" % DEMO_PORT, demo_outcome, 60)
            if outcome == "port taken":
                self.skipTest("port %d is held by another program, so the demo server could not listen there "
                              "(the demo project's state: %s)" % (DEMO_PORT, json.dumps(demo["state"])))
            self.assertIn("--bind 127.0.0.1", demo["config"]["command"])
            code, body = http_get("http://127.0.0.1:%d/" % DEMO_PORT)
            self.assertEqual(code, 200)
            self.assertIn("Zorvik demo", body)

        # The main window shows the embedded page with the demo project, so the picture is
        # more than a blank window.
        page = self.main_page()
        wait_for("the page to show the demo project running",
                 lambda: page.evaluate("(c => !!c && c.innerText.includes('demo-http') && !c.innerText.includes('启动中'))"
                                       "(document.querySelector('[data-testid=project-card]'))") is True, 60)
        shot = os.path.join(ARTIFACTS, "zorvik-app-main.png")
        os.makedirs(ARTIFACTS, exist_ok=True)
        wait_for("the page to be drawn", lambda: xwd_png.distinct_colours(app.screenshot(shot)) > 8, START_TIMEOUT)

        # A second launch hands over to the running instance and ends.
        second = app.launch_again()
        self.assertEqual(second.returncode, 0, second.stderr.decode(errors="replace"))
        self.assertTrue(pid_alive(app.pid))
        self.assertEqual(app.api("GET", "/api/status")[0], 200)

        # "Open in Terminal" on the demo project's card starts the terminal in its folder.
        click_menu_item(page, "document.querySelector('[data-testid=project-card]').dispatchEvent("
                              "new MouseEvent('contextmenu', {bubbles: true, clientX: 200, clientY: 200}))",
                        "在终端中打开")
        opened = wait_for("the terminal to start", lambda: read_text(app.terminal_record).strip(), 30)
        self.assertEqual(os.path.realpath(opened), os.path.realpath(os.path.join(app.data, "demo-site")))

        # "Settings…" in the title bar's menu brings up the settings window, drawn and titled
        # as its page; its language switch changes the program's language, the main page and
        # the settings window's title follow.
        settings = app.settings_page()
        self.addCleanup(settings.close)
        self.assertEqual(settings.evaluate("document.visibilityState"), "hidden")
        main_window = app.window(1)
        click_menu_item(page, "document.querySelector('[data-testid=more-menu]').click()", "设置…")
        settings_window = app.window(2)  # made on its first showing
        self.assert_settings_drawn(settings, settings_window, "zorvik-app-settings-zh.png")
        wait_for("the settings window titled as its page", lambda: x11.title(app.x_env(), settings_window) == "设置", 30)
        self.assertEqual(x11.title(app.x_env(), main_window), "Zorvik")
        settings.evaluate("[...document.querySelectorAll('[data-testid=language] button')]"
                          ".find(b => b.textContent === 'English').click(); 0")
        wait_for("the locale file", lambda: read_text(os.path.join(app.data, "locale")) == "en", 30)
        wait_for("the main page in English", lambda: page.evaluate("document.documentElement.lang") == "en", 30)
        self.assertEqual(page.call("window.__ZORVIK__.invoke('get_locale', {})"), ("resolved", "en"))
        wait_for("the settings window titled in English",
                 lambda: x11.title(app.x_env(), settings_window) == "Settings", 30)
        self.assertEqual(x11.title(app.x_env(), main_window), "Zorvik")
        self.assert_settings_drawn(settings, settings_window, "zorvik-app-settings-en.png")

        # Closed (hidden) and opened again, the window is drawn afresh every time.
        for _ in range(5):
            x11.close(app.x_env(), settings_window)
            wait_for("the settings window to hide",
                     lambda: settings.evaluate("document.visibilityState") == "hidden", 30)
            self.assertEqual(page.call("window.__ZORVIK__.invoke('open_settings', {})"), ("resolved", None))
            self.assert_settings_drawn(settings, settings_window)

        # The page bridge: a service added and started from the page reaches "running", and the
        # page receives its "service-event" and "service-log" events. Output lines are narrowed
        # to that project: the lines of another one are not handed to the page.
        page.evaluate("window.__events = []; ['service-event', 'service-log', 'projects-changed'].forEach("
                      "n => window.__ZORVIK__.listen(n, p => window.__events.push([n, p])));"
                      "window.__ZORVIK__.narrow('service-log', ['page-svc']); 0")
        page_folder = os.path.join(app.root, "page-svc")
        os.mkdir(page_folder)
        config = {"id": "page-svc", "name": "From the page", "path": page_folder,
                  "command": "echo from-page; exec sleep 600"}
        self.assertEqual(page.call("window.__ZORVIK__.invoke('add_project', %s)" % json.dumps({"config": config})),
                         ("resolved", "page-svc"))
        outcome, started = page.call("window.__ZORVIK__.invoke('start_service', {id: 'page-svc'})")
        self.assertEqual(outcome, "resolved", started)
        self.assertEqual(started["status"], "running", started)
        self.assertEqual(page.call("window.__ZORVIK__.invoke('start_service', {id: 'nope'})"),
                         ("rejected", {"code": "project_not_found", "detail": "nope"}))
        self.assertEqual(page.call("window.__ZORVIK__.invoke('no_such_command', {})"),
                         ("rejected", "Command no_such_command not found"))

        # The tool commands through the same bridge: the snapshot as one document, an
        # override on an unknown key, the action refusals and the log of a tool without one.
        page.evaluate("window.__cli = []; window.__ZORVIK__.listen('cli-event', p => window.__cli.push(p)); 0")
        outcome, snapshot = page.call("window.__ZORVIK__.invoke('cli_snapshot').then(s => Object.keys(s))")
        self.assertEqual((outcome, snapshot), ("resolved", ["tools", "seq", "scanning", "running_actions",
                                                            "project_tools"]))
        outcome, demo_rows = page.call("window.__ZORVIK__.invoke('cli_snapshot').then(s => s.tools"
                                       ".filter(r => r.tool.key.startsWith('demo:') && 'pinned' in r).length)")
        self.assertEqual(outcome, "resolved")
        self.assertGreater(demo_rows, 0, "the demo tools are rows of the snapshot")
        self.assertEqual(page.call("window.__ZORVIK__.invoke('cli_set_user', {key: 'ghost', patch: {note: null}})"),
                         ("resolved", None))
        wait_for("the page to receive cli-event",
                 lambda: json.loads(page.evaluate("JSON.stringify(window.__cli)")) != [], 30)
        self.assertEqual(page.call("window.__ZORVIK__.invoke('cli_set_user', {key: 'ghost', patch: {pinned: true}})"),
                         ("rejected", {"code": "tool_not_found", "detail": ""}))
        self.assertEqual(page.call("window.__ZORVIK__.invoke('cli_set_user', {key: 'ghost', patch: []})"),
                         ("rejected", "invalid args `patch` for command `cli_set_user`: "
                                      "invalid type: sequence, expected struct CliUserPatch"))
        self.assertEqual(page.call("window.__ZORVIK__.invoke('cli_run_action', {key: 'ghost', action: 'Update'})"),
                         ("rejected", {"code": "unknown_action", "detail": "Update"}))
        self.assertEqual(page.call("window.__ZORVIK__.invoke('cli_run_action', {key: 'ghost', action: 'update'})"),
                         ("rejected", {"code": "tool_not_found", "detail": ""}))
        self.assertEqual(page.call("window.__ZORVIK__.invoke('cli_action_log', {key: 'ghost'})"), ("resolved", None))

        def page_saw_events():
            events = json.loads(page.evaluate("JSON.stringify(window.__events)"))
            running = any(n == "service-event" and p["project_id"] == "page-svc" and p["state"]["status"] == "running"
                          for n, p in events)
            line = any(n == "service-log" and p["project_id"] == "page-svc" and p["line"]["text"] == "from-page"
                       for n, p in events)
            changed = any(n == "projects-changed" and p is None for n, p in events)
            return running and line and changed
        wait_for("the page to receive service-event, service-log and projects-changed", page_saw_events, 60)

        # A service started through the API is stopped by SIGTERM, then the program ends with 0.
        folder = os.path.join(app.root, "svc")
        os.mkdir(folder)
        code, body = app.api("POST", "/api/projects",
                             {"id": "svc", "name": "svc", "path": folder, "command": "echo ready; exec sleep 600"})
        self.assertEqual(code, 200, body)

        # Two projects, one of them running: the main window as the user sees it.
        wait_for("the page to list both projects",
                 lambda: page.evaluate("document.body.innerText.includes('From the page') && "
                                       "document.body.innerText.includes('svc')") is True, 60)
        app.screenshot(os.path.join(ARTIFACTS, "zorvik-app-two-projects.png"))

        code, body = app.api("POST", "/api/projects/svc/start")
        self.assertEqual(code, 200, body)
        self.assertEqual(body["data"]["status"], "running", body)
        self.assertTrue(pid_alive(body["data"]["pid"]))

        # svc's line went out before page-svc's second one (the lines of all projects go to the
        # pages in the order they were read): once the second arrived, svc's would have too.
        def svc_said_ready():
            outcome, lines = page.call("window.__ZORVIK__.invoke('tail_logs', {id: 'svc', n: 5})")
            return outcome == "resolved" and any(line["text"] == "ready" for line in lines)
        wait_for("svc's output", svc_said_ready, 30)
        self.assertEqual(page.call("window.__ZORVIK__.invoke('restart_service', {id: 'page-svc'})")[0], "resolved")

        def lines_seen():
            events = json.loads(page.evaluate("JSON.stringify(window.__events)"))
            return [(p["project_id"], p["line"]["text"]) for n, p in events if n == "service-log"]
        wait_for("page-svc's line after its restart", lambda: lines_seen().count(("page-svc", "from-page")) >= 2, 60)
        self.assertNotIn("svc", [project for project, _ in lines_seen()])
        # Back to what the page itself asked for: no Logs tab is open, so no project's output.
        page.evaluate("window.__ZORVIK__.narrow('service-log', []); 0")

    def test_5_dropped_folder_fills_in_the_add_dialog(self):
        # The drop reaches the page as the shell sends it; path_is_dir and
        # detect_project_command then answer from the program's own command table.
        app = self.app
        page = self.main_page()
        folder = os.path.join(app.root, "shop")
        os.mkdir(folder)
        with open(os.path.join(folder, "package.json"), "w") as f:
            json.dump({"name": "shop", "scripts": {"dev": "vite"}}, f)
        page.evaluate("window.__ZORVIK_EVENT__('drag-drop', %s); 0" % json.dumps({"paths": [folder]}))
        field = "(document.querySelector('input[name=%s]') || {}).value || null"
        wait_for("the add dialog with the detected command",
                 lambda: page.evaluate(field % "command") == "npm run dev", 30)
        self.assertEqual(page.evaluate(field % "path"), folder)

    def test_5b_tools_view_shows_the_demo_tools(self):
        # The Tools domain against the program's own catalog commands, with the demo tools.
        app = self.app
        page = self.main_page()
        page.evaluate("window.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape'})); 0")  # the add dialog
        wait_for("no dialog", lambda: page.evaluate("!document.querySelector('[role=dialog]')") is True, 10)
        page.evaluate("window.dispatchEvent(new KeyboardEvent('keydown', {key: 't', ctrlKey: true})); 0")
        demo_cards = "document.querySelectorAll('[data-testid=tool-card][data-id^=\"demo:\"]').length"
        wait_for("the eight demo tools", lambda: page.evaluate(demo_cards) == 8, 60)
        gh = "document.querySelector('[data-testid=tool-card][data-id=\"demo:brew:gh:gh\"]')"
        self.assertEqual(page.evaluate(gh + ".querySelector('.zv-tool-version').textContent"), "2.97.0 → 2.98.0")
        app.screenshot(os.path.join(ARTIFACTS, "zorvik-app-tools.png"))

        # A note typed in gh's detail reaches the catalog and comes back with the next snapshot.
        page.evaluate(gh + ".click(); 0")
        wait_for("the detail of gh", lambda: page.evaluate(
            "!!document.querySelector('[data-testid=tool-detail][data-key=\"demo:brew:gh:gh\"]')") is True, 30)
        page.evaluate("document.querySelector('[data-field=note]').click(); 0")
        wait_for("the note field", lambda: page.evaluate("!!document.querySelector('input[name=note]')") is True, 10)
        page.evaluate("(i => { i.value = 'from the window test';"
                      " i.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', bubbles: true})); return 0; })"
                      "(document.querySelector('input[name=note]'))")
        wait_for("the saved note", lambda: page.evaluate(
            "document.querySelector('[data-field=note]')?.textContent") == "from the window test", 30)
        outcome, snapshot = page.call("window.__ZORVIK__.invoke('cli_snapshot', {})")
        self.assertEqual(outcome, "resolved", snapshot)
        row = next(r for r in snapshot["tools"] if r["tool"]["key"] == "demo:brew:gh:gh")
        self.assertEqual(row.get("note"), "from the window test")
        app.screenshot(os.path.join(ARTIFACTS, "zorvik-app-tool-detail.png"))
        page.evaluate("window.dispatchEvent(new KeyboardEvent('keydown', {key: 'p', ctrlKey: true})); 0")

    def test_5c_list_form_rings_pulse(self):
        # The menu bar's "List View" (the application action on the session bus) shows the list
        # form: each running project's row has its ring pulsing. Drawn without a GPU, the rings
        # step over their whole turn, all of them in the same frames; with one they are left as
        # the page has them.
        app = self.app
        page = self.main_page()

        show_form(app, "list")
        self.addCleanup(show_form, app, "gallery")
        stepped = not os.path.exists("/dev/dri")
        rings = ("JSON.stringify([...document.querySelectorAll('[data-testid=project-row] .zv-dot.is-pulse')].map(d =>"
                 " [getComputedStyle(d, '::after').animationTimingFunction,"
                 " document.getAnimations().filter(a => a.effect.target === d)"
                 ".map(a => [a.animationName, a.playState, a.startTime !== null && a.startTime, a.effect.getTiming().easing])]))")

        # The page's project and the API's, and the demo project unless another program holds its port.
        running = len(app.running_pids())
        self.assertGreaterEqual(running, 2)

        def pulsing():
            found = json.loads(page.evaluate(rings))
            ok = len(found) == running and all(
                timing.startswith("steps") == stepped and len(animations) == 1
                and animations[0][:2] == ["zv-pulse", "running"] and (animations[0][2] == 0 if stepped else
                                                                       animations[0][2] is not False)
                # stepped, the steps are taken over the whole turn
                and animations[0][3].startswith("steps") == stepped
                for timing, animations in found)
            if not ok:
                raise AssertionError(found)
            return found
        wait_for("the pulsing rings of the running rows", pulsing, 30)
        app.screenshot(os.path.join(ARTIFACTS, "zorvik-app-list.png"))

    def test_5d_ctrl_a_reaches_the_page(self):
        # A real Ctrl+A, typed into the main window as the X server delivers keys: in the
        # gallery and in the list it selects every project (the page's own key), in a text
        # field the field's text.
        app = self.app
        page = self.main_page()
        main_window = app.window(1)
        show_form(app, "gallery")
        self.addCleanup(show_form, app, "gallery")
        items = {"gallery": "project-card", "list": "project-row"}
        for form in ("gallery", "list"):
            show_form(app, form)
            count = "document.querySelectorAll('[data-testid=%s]').length" % items[form]
            wait_for("the %s" % form, lambda: page.evaluate(count) >= 3, 30)
            # The selection cleared (a click on the view's background), the keyboard in the view.
            page.evaluate("(v => { v.dispatchEvent(new MouseEvent('click', {bubbles: true})); v.focus(); return 0; })"
                          "(document.querySelector('[role=listbox]'))")
            selected = "document.querySelectorAll('[data-testid=%s][aria-selected=true]').length" % items[form]
            wait_for("not every project selected", lambda: page.evaluate(selected) < page.evaluate(count), 10)
            x11.press(app.x_env(), main_window, "ctrl+a")
            wait_for("Ctrl+A to select every project of the %s" % form,
                     lambda: page.evaluate(selected) == page.evaluate(count), 10)

        search = "document.querySelector('input[data-region=search]')"
        page.evaluate("(i => { i.focus(); i.value = 'demo'; i.setSelectionRange(4, 4); return 0; })(%s)" % search)
        x11.press(app.x_env(), main_window, "ctrl+a")
        wait_for("Ctrl+A to select the field's text",
                 lambda: page.evaluate("(i => [i.selectionStart, i.selectionEnd])(%s)" % search) == [0, 4], 10)
        page.evaluate("(i => { i.value = ''; i.dispatchEvent(new Event('input', {bubbles: true})); i.blur();"
                      " return 0; })(%s)" % search)

    def test_5e_windows_and_about_box_show_the_program_icon(self):
        # The icon the program hands to the tray is its windows' icon in a window list, and the
        # About box (the menu bar's "About Zorvik") shows it as its logo, not GTK's "missing image".
        app = self.app
        env = app.x_env()
        tray_icon = os.path.join(app.env["XDG_RUNTIME_DIR"], "zorvik", "zorvik-tray.png")
        width, height, rows = wait_for("the tray's icon file", lambda: xwd_png.read_png(tray_icon), 30)
        argb = tuple((r[4 * x + 3] << 24) | (r[4 * x] << 16) | (r[4 * x + 1] << 8) | r[4 * x + 2]
                     for r in rows for x in range(width))
        self.assertEqual(x11.icons(env, app.window(1)).get((width, height)), argb, "the main window's icon")

        before = set(x11.dialogs(env))
        activate(app, "about")
        about = wait_for("the About box", lambda: next(iter(set(x11.dialogs(env)) - before), None), 30)
        self.assertEqual(x11.icons(env, about).get((width, height)), argb, "the About box's icon")

        def logo_drawn():
            shot = x11.capture(env, about)
            return shot if holds_icon(shot[2], rows) else None
        shot = wait_for("the program's icon drawn in the About box", logo_drawn, 30)
        xwd_png.write_png(os.path.join(ARTIFACTS, "zorvik-app-about.png"), *shot)
        x11.close(env, about)
        wait_for("the About box to close", lambda: about not in x11.dialogs(env), 30)

    def ask(self, request):
        """Calls `request`, which makes the program ask a confirmation; gives the dialog's X id
        once the dialog has the keyboard (here no window manager hands it over)."""
        env = self.app.x_env()
        before = set(x11.dialogs(env))
        request()
        dialog = wait_for("the confirmation", lambda: next(iter(set(x11.dialogs(env)) - before), None), 30)
        wait_for("the confirmation to have the keyboard", lambda: x11.focus(env) == dialog, 10)
        return dialog

    def answered(self, dialog):
        """Waits until the dialog is gone and the main window has the keyboard again."""
        env = self.app.x_env()
        wait_for("the confirmation to close", lambda: dialog not in x11.dialogs(env), 30)
        main_window = self.app.window(1)
        wait_for("the main window to have the keyboard again",
                 lambda: x11.focus(env) == main_window and self.main_page().evaluate("document.hasFocus()"), 10)

    def test_5g_a_confirmation_takes_the_keyboard_and_gives_it_back(self):
        # A confirmation is a dialog of its own over the main window. It has the keyboard while
        # it is shown, and once it is answered the window under it has it again, so that Delete
        # and the arrows act at once. The keys go where the keyboard is, as a user types them:
        # Return answers the safe button, Cancel; Tab moves on to OK.
        app = self.app
        env = app.x_env()
        page = self.main_page()
        x11.press(env, app.window(1), "shift")
        wait_for("the page to have the keyboard", lambda: page.evaluate("document.hasFocus()") is True, 30)
        for keys, answer in ((["Return"], "Cancel"), (["Escape"], "Cancel"), (["Tab", "Return"], "Ok"),
                             (["Tab", "space"], "Ok")):
            dialog = self.ask(lambda: page.evaluate(
                "window.__confirmed = null; window.__ZORVIK__.invoke('plugin:dialog|message', {title: 'T',"
                " message: 'M', kind: 'warning', buttons: 'OkCancel'}).then(a => window.__confirmed = a); 0"))
            for key in keys:
                x11.type_keys(env, key)
            wait_for("%s to answer %s" % ("+".join(keys), answer),
                     lambda: page.evaluate("window.__confirmed") == answer, 30)
            self.answered(dialog)

    def test_5h_long_name_confirmation_stays_on_the_screen(self):
        # Deleting a project whose name is 300 characters without a blank, in either language:
        # the question breaks inside the name, so the confirmation lies whole on the screen
        # (its own pixels: zorvik-app-delete-long-en.png and -zh.png). Keys typed as a user
        # does answer it: Return keeps the project, Tab and Return deletes it.
        app = self.app
        env = app.x_env()
        page = self.main_page()
        main_window = app.window(1)
        settings = app.settings_page()
        self.addCleanup(settings.close)

        def language(lang, label):
            settings.evaluate("[...document.querySelectorAll('[data-testid=language] button')]"
                              ".find(b => b.textContent === %s).click(); 0" % json.dumps(label))
            wait_for("the main page in " + label,
                     lambda: page.evaluate("document.documentElement.lang").startswith(lang), 30)
        self.addCleanup(language, "en", "English")
        _, _, screen_width, screen_height = x11.geometry(env)
        for lang, label in (("en", "English"), ("zh", "中文")):
            language(lang, label)
            pid_id = "long-" + lang
            folder = os.path.join(app.root, pid_id)
            os.makedirs(folder, exist_ok=True)
            code, body = app.api("POST", "/api/projects", {"id": pid_id, "name": (pid_id + "-").ljust(300, "x"),
                                                            "path": folder, "command": "exec sleep 600"})
            self.assertEqual(code, 200, body)
            card = "document.querySelector('[data-testid=project-card][data-id=%s]')" % pid_id
            wait_for("the card of " + pid_id, lambda: page.evaluate("!!" + card) is True, 30)

            def listed():
                return pid_id in [v["config"]["id"] for v in app.api("GET", "/api/projects")[1]["data"]]
            for keys, kept in ((["Return"], True), (["Tab", "Return"], False)):
                # The card alone selected (a plain click would open it), the view focused, then
                # Delete typed into the window.
                selected = "[...document.querySelectorAll('[data-testid=project-card][aria-selected=true]')]" \
                           ".map(c => c.dataset.id)"
                page.evaluate("document.querySelector('[role=listbox]').dispatchEvent(new MouseEvent('click',"
                              " {bubbles: true})); 0")
                wait_for("no card selected", lambda: page.evaluate(selected) == [], 10)
                page.evaluate("%s.dispatchEvent(new MouseEvent('click', {bubbles: true, ctrlKey: true})); 0" % card)
                wait_for("the card selected", lambda: page.evaluate(selected) == [pid_id], 10)
                page.evaluate("document.querySelector('[role=listbox]').focus(); 0")
                wait_for("the view focused", lambda: page.evaluate(
                    "document.activeElement === document.querySelector('[role=listbox]')") is True, 10)
                dialog = self.ask(lambda: x11.press(env, main_window, "Delete"))
                x, y, width, height = x11.geometry(env, dialog)
                self.assertTrue(x >= 0 and y >= 0 and x + width <= screen_width and y + height <= screen_height,
                                "the confirmation at %dx%d%+d%+d on a screen of %dx%d"
                                % (width, height, x, y, screen_width, screen_height))
                if kept:
                    def drawn():
                        shot = x11.capture(env, dialog)
                        return shot if xwd_png.distinct_colours(shot[2]) > 8 else None
                    shot = wait_for("the confirmation to be drawn", drawn, 30)
                    xwd_png.write_png(os.path.join(ARTIFACTS, "zorvik-app-delete-long-%s.png" % lang), *shot)
                for key in keys:
                    x11.type_keys(env, key)
                self.answered(dialog)
                if kept:
                    self.assertTrue(listed(), "Return keeps " + pid_id)
                else:
                    wait_for("Tab and Return to delete " + pid_id, lambda: not listed(), 30)

    def test_5i_reveal_refuses_a_path_where_nothing_is(self):
        # "~" alone and a missing "~/..." name nothing to show: refused as Open in Terminal
        # refuses them, no other folder opened in their place.
        page = self.main_page()
        for path in ("~", "~/does-not-exist"):
            self.assertEqual(page.call("window.__ZORVIK__.invoke('plugin:opener|reveal_item_in_dir', %s)"
                                       % json.dumps({"path": path})),
                             ("rejected", {"code": "dir_not_found", "detail": path}))

    def test_5f_logs_tab_in_order_when_shown_again(self):
        # Three services log at once; the Logs tab of one is shown again and again, from the
        # gallery and after the window was closed to the tray and brought back (as the tray's
        # entry and a second launch bring it back). Every showing lists its lines in order, each
        # once, none left out, up to a line the service wrote after the tab was asked for.
        app = self.app
        page = self.main_page()
        main_window = app.window(1)
        ids = ["logs-a", "logs-b", "logs-c"]
        # A pace at which a showing's tail overlaps what the tab holds, and the lines written
        # while the tab was away stay fewer than the 200 it shows.
        app.add_and_start(ids, command="i=0; while :; do printf 'line %06d\\nline %06d\\n' $((i+1)) $((i+2));"
                                       " i=$((i+2)); sleep 0.01; done")
        self.addCleanup(lambda: [app.api("POST", "/api/projects/%s/stop" % i) for i in ids])
        env = dict(app.env, DBUS_SESSION_BUS_ADDRESS=app.inner_env["DBUS_SESSION_BUS_ADDRESS"])
        rows = ("JSON.stringify([...document.querySelectorAll('[data-testid=detail-logs] .zv-log')]"
                ".map(r => r.textContent))")
        logs_tab = "[...document.querySelectorAll('[role=tab]')].find(b => b.textContent === 'Logs' || b.textContent === '日志')"
        card = "document.querySelector('[data-testid=project-card][data-id=\"logs-a\"]')"

        def newest_written():
            code, body = app.api("GET", "/api/projects/logs-a/logs?n=1")
            self.assertEqual(code, 200, body)
            return int(body["data"][-1]["text"].split()[-1]) if body["data"] else 0

        def shown():
            return [int(text.split()[-1]) for text in json.loads(page.evaluate(rows))]

        def check(showing):
            written = newest_written()
            wait_for("showing %d to reach line %d" % (showing, written),
                     lambda: (shown() or [0])[-1] >= written, 30)
            # Nothing is dropped at this pace, so the tab's rows are the service's lines one
            # after another: a line out of order, repeated or skipped breaks the run.
            numbers = shown()
            wrong = [(a, b) for a, b in zip(numbers, numbers[1:]) if b != a + 1]
            self.assertEqual(wrong, [], "showing %d: lines out of order, repeated or skipped" % showing)

        def visibility(state):
            wait_for("the page to be " + state, lambda: page.evaluate("document.visibilityState") == state, 30)

        wait_for("the three services to log", lambda: newest_written() > 100, 30)
        page.evaluate(card + ".click(); 0")
        wait_for("the detail of logs-a", lambda: page.evaluate("!!(%s)" % logs_tab) is True, 30)
        page.evaluate(logs_tab + ".click(); 0")
        check(1)
        for showing in range(2, 14):
            if showing % 2:
                # Back to the gallery, then the project and its Logs tab again.
                page.evaluate("document.querySelector('[data-testid=back]').click(); 0")
                wait_for("the gallery", lambda: page.evaluate("!!(%s)" % card) is True, 30)
                time.sleep(showing % 3 * 0.5)
                page.evaluate(card + ".click(); 0")
                wait_for("the detail of logs-a", lambda: page.evaluate("!!(%s)" % logs_tab) is True, 30)
                page.evaluate(logs_tab + ".click(); 0")
            else:
                # Closed to the tray, then brought back.
                x11.close(app.x_env(), main_window)
                visibility("hidden")
                time.sleep(1 + showing % 3 * 0.5)
                subprocess.run(["gdbus", "call", "--session", "--dest", "dev.zorvik.app", "--object-path",
                                "/dev/zorvik/app", "--method", "org.gtk.Application.Activate", "{}"],
                               env=env, check=True, capture_output=True, timeout=30)
                visibility("visible")
            check(showing)
        page.evaluate("document.querySelector('[data-testid=back]').click(); 0")

    def test_6_hundred_services_notify_without_faults(self):
        app = self.app
        ids = ["n%03d" % i for i in range(100)]
        app.add_and_start(ids)

        def announced():
            names = {title.split(" ")[2] for title in app.notices() if title.startswith("Zorvik · n")}
            return names >= set(ids)
        wait_for("a notification for each of the 100 services", announced, 120)
        self.assertTrue(pid_alive(app.pid))
        self.assertEqual(fault_lines(app.stderr_text()), [])

    def test_7_sigterm_stops_every_service(self):
        # The demo project, the page's, the API's and the 100 services.
        app = self.app
        pids = app.running_pids()
        self.assertGreater(len(pids), 100)
        os.kill(app.pid, signal.SIGTERM)
        self.assertEqual(app.proc.wait(timeout=120), 0, app.stderr_text())
        self.assertIn(EXIT_LINE, app.stderr_text())
        wait_for("the services to end", lambda: not any(pid_alive(p) for p in pids), 30)
        self.assertEqual(app.projects_file().get("runtime", {}), {})
        self.assertEqual(fault_lines(app.stderr_text()), [])


if __name__ == "__main__":
    if not APP:
        sys.exit("usage: window_test.py <zorvik-app> <artifacts folder> <fake_notifyd> [<release zorvik-app>]")
    unittest.main(argv=sys.argv[:1], verbosity=2)
