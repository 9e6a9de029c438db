#!/usr/bin/python3
"""Tray test of zorvik-app: the real program's tray icon as a desktop panel sees it.

  dbus-run-session -- xvfb-run -a /usr/bin/python3 tray_test.py <zorvik-app>

The test runs inside a private session bus and a virtual display. It owns a small
StatusNotifierWatcher on that bus (the service a desktop panel provides), starts zorvik-app
with a fresh HOME, and checks: the application's menu bar as GtkApplication exports it, and
an own entry's action reaching the main page as "menu-action", and the whole menu bar in
Chinese after a change of language; the indicator registers with the watcher; its menu, read over D-Bus (com.canonical.dbusmenu),
lists the projects with their states and follows changes; Copy Path puts the stored path on
the clipboard; Reveal asks the file manager (a recording one on the bus); Open URL hands the
URL to the browser (a recording one) as one argument; a running project's Stop item stops it;
Quit runs the exit road, which stops every service, and the program ends with status 0.

Needs Debian's python3-gi with the GLib, Gio and GTK 3 typelibs (Debian's own python3).
"""
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import unittest

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, Gio, GLib, Gtk  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import inspector  # noqa: E402
import window_test  # noqa: E402
from window_test import (api_request, end_program, free_port, pid_alive, program_env,  # noqa: E402
                         read_text, wait_for)

APP = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else None
START_TIMEOUT = 90

WATCHER_XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
  </interface>
</node>
"""


class Watcher:
    """org.kde.StatusNotifierWatcher on the session bus, served from a thread of its own, and
    a file manager (org.freedesktop.FileManager1) that only records what it is asked to show.

    Items register with an object path (sender + path) or a bus name (name + the standard
    path); registered() lists them as "busname/path"."""

    def __init__(self):
        self._items = []
        self.shown = []  # the URI lists of ShowItems
        self._lock = threading.Lock()
        self._ready = threading.Event()
        self._context = GLib.MainContext()
        self._loop = GLib.MainLoop(self._context)
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()
        if not self._ready.wait(30):
            raise AssertionError("the watcher did not get its bus name")

    def registered(self):
        with self._lock:
            return list(self._items)

    def _run(self):
        self._context.push_thread_default()
        bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        watcher, file_manager = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML).interfaces
        bus.register_object("/StatusNotifierWatcher", watcher, self._call, self._get, None)
        bus.register_object("/org/freedesktop/FileManager1", file_manager, self._call, None, None)
        owned = []

        def got_name(*args):
            owned.append(args)
            if len(owned) == 2:
                self._ready.set()
        for name in ("org.kde.StatusNotifierWatcher", "org.freedesktop.FileManager1"):
            Gio.bus_own_name_on_connection(bus, name, Gio.BusNameOwnerFlags.NONE, got_name, None)
        self._loop.run()

    def _call(self, bus, sender, path, interface, method, params, invocation):
        if method == "RegisterStatusNotifierItem":
            service = params.unpack()[0]
            item = sender + service if service.startswith("/") else service + "/StatusNotifierItem"
            with self._lock:
                self._items.append(item)
            bus.emit_signal(None, path, interface, "StatusNotifierItemRegistered", GLib.Variant("(s)", (item,)))
        elif method == "ShowItems":
            with self._lock:
                self.shown.append(params.unpack()[0])
        invocation.return_value(None)

    def _get(self, bus, sender, path, interface, name):
        if name == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", self.registered())
        if name == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        return GLib.Variant("i", 0)


def shown_label(label):
    """A dbusmenu label as a panel shows it: "__" is one underscore, a single "_" marks the
    access key and is not shown."""
    out, i = [], 0
    while i < len(label):
        if label[i] == "_":
            if label[i + 1:i + 2] == "_":
                out.append("_")
            i += 2 if label[i + 1:i + 2] == "_" else 1
            continue
        out.append(label[i])
        i += 1
    return "".join(out)


class TrayClient:
    """Reads the item's properties and its exported menu, and clicks its entries."""

    def __init__(self, item):
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        self.name, _, path = item.partition("/")
        self.path = "/" + path
        self.menu_path = self.prop("Menu")

    def prop(self, name):
        reply = self.bus.call_sync(self.name, self.path, "org.freedesktop.DBus.Properties", "Get",
                                   GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", name)), None,
                                   Gio.DBusCallFlags.NONE, 10000, None)
        return reply.unpack()[0]

    def layout(self):
        """The menu as lines ("[x] label", "[ ] label" when disabled, "---"; submenu items
        indented) and the ids of the entries by line."""
        reply = self.bus.call_sync(self.name, self.menu_path, "com.canonical.dbusmenu", "GetLayout",
                                   GLib.Variant("(iias)", (0, -1, [])), None, Gio.DBusCallFlags.NONE, 10000, None)
        _, root = reply.unpack()
        lines, ids = [], {}

        def walk(node, indent):
            for child in node[2]:
                item_id, props, _ = child
                if props.get("visible", True) is False:
                    continue
                if props.get("type") == "separator":
                    line = indent + "---"
                else:
                    mark = "[x] " if props.get("enabled", True) else "[ ] "
                    label = shown_label(props.get("label", ""))
                    line = indent + mark + label
                    if props.get("children-display") == "submenu":
                        line = indent + "> " + label
                lines.append(line)
                ids.setdefault(line, item_id)
                walk(child, indent + "  ")

        walk(root, "")
        return lines, ids

    def click(self, line):
        """Clicks the first entry shown as `line`."""
        _, ids = self.layout()
        self.bus.call_sync(self.name, self.menu_path, "com.canonical.dbusmenu", "Event",
                           GLib.Variant("(isvu)", (ids[line], "clicked", GLib.Variant("s", ""), 0)), None,
                           Gio.DBusCallFlags.NONE, 10000, None)


def menu_bar_lines(app_id):
    """The application's menu bar as GtkApplication exports it (org.gtk.Menus): "title", then
    its items indented as "label (action target)", "---" between sections."""
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    path = "/" + app_id.replace(".", "/") + "/menus/menubar"
    menus, pending, seen = {}, {0}, set()
    while pending:
        group = pending.pop()
        seen.add(group)
        reply = bus.call_sync(app_id, path, "org.gtk.Menus", "Start", GLib.Variant("(au)", ([group],)), None,
                              Gio.DBusCallFlags.NONE, 10000, None)
        for g, m, items in reply.unpack()[0]:
            menus[(g, m)] = items
            for item in items:
                for link in (":submenu", ":section"):
                    if link in item and item[link][0] not in seen:
                        pending.add(item[link][0])
    bus.call_sync(app_id, path, "org.gtk.Menus", "End", GLib.Variant("(au)", (sorted(seen),)), None,
                  Gio.DBusCallFlags.NONE, 10000, None)

    def entries(ref, indent):
        out = []
        for item in menus[tuple(ref)]:
            if ":section" in item:
                if out:
                    out.append(indent + "---")
                out += entries(item[":section"], indent)
            elif ":submenu" in item:
                out.append(indent + item["label"])
                out += entries(item[":submenu"], indent + "  ")
            else:
                target = " " + item["target"] if "target" in item else ""
                out.append("%s%s (%s%s)" % (indent, item["label"], item.get("action", ""), target))
        return out

    return entries((0, 0), "")


class App:
    """zorvik-app on the test's bus and display, with a fresh HOME and English texts."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="zorvik-tray-")
        self.port = free_port()
        self.inspector_port = free_port()
        env = dict(os.environ)  # the test's display and session bus
        env.update(program_env(self.root, self.port))
        # WebKit's own remote inspector: the test listens to the main page's events through it.
        env["WEBKIT_INSPECTOR_HTTP_SERVER"] = "127.0.0.1:%d" % self.inspector_port
        self.data = os.path.join(env["XDG_DATA_HOME"], "dev.zorvik.app")
        os.makedirs(self.data)
        with open(os.path.join(self.data, "locale"), "w") as f:
            f.write("en")
        # The system's web browser: a program that writes down its arguments, one a line.
        self.opened = os.path.join(self.root, "opened")
        browser = os.path.join(self.root, "browser")
        with open(browser, "w") as f:
            f.write('#!/bin/sh\nprintf "%%s\\n" "$#" "$@" > "%s"\n' % self.opened)
        os.chmod(browser, 0o755)
        apps = os.path.join(env["XDG_DATA_HOME"], "applications")
        os.makedirs(apps)
        with open(os.path.join(apps, "zorvik-test-browser.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Browser\nExec=%s %%u\nNoDisplay=true\n"
                    "MimeType=x-scheme-handler/http;x-scheme-handler/https;\n" % browser)
        os.makedirs(env["XDG_CONFIG_HOME"])
        with open(os.path.join(env["XDG_CONFIG_HOME"], "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\nx-scheme-handler/http=zorvik-test-browser.desktop\n"
                    "x-scheme-handler/https=zorvik-test-browser.desktop\n")
        self.stderr_path = os.path.join(self.root, "stderr.txt")
        self.stderr = open(self.stderr_path, "wb")
        self.proc = subprocess.Popen([APP], env=env, stdout=subprocess.DEVNULL, stderr=self.stderr,
                                     start_new_session=True)

    def api(self, method, path, body=None):
        token = wait_for("agent-token", lambda: read_text(os.path.join(self.data, "agent-token")).strip(),
                         START_TIMEOUT)
        return api_request(self.port, token, method, path, body)

    def main_page(self):
        def connect():
            page = inspector.PageInspector("127.0.0.1", self.inspector_port, 1)
            if page.evaluate("location.href") == "zorvik://localhost/index.html":
                return page
            page.close()
            return None
        return wait_for("the main page in the inspector", connect, START_TIMEOUT)

    def add_project(self, pid, name, url=None):
        folder = os.path.join(self.root, pid)
        os.mkdir(folder)
        config = {"id": pid, "name": name, "path": folder, "command": "exec sleep 600"}
        if url:
            config["url"] = url
        code, body = self.api("POST", "/api/projects", config)
        assert code == 200, body
        return folder

    def start(self, pid):
        code, body = self.api("POST", "/api/projects/%s/start" % pid)
        assert code == 200 and body["data"]["status"] == "running", body
        return body["data"]["pid"]

    def stderr_text(self):
        self.stderr.flush()
        with open(self.stderr_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def close(self):
        end_program(self.proc, self.proc.pid, self.root)
        self.stderr.close()
        shutil.rmtree(self.root, ignore_errors=True)


def clipboard_text():
    clipboard = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD)
    return clipboard.wait_for_text()


class TrayTest(unittest.TestCase):
    def test_indicator_menu_actions_and_quit(self):
        watcher = Watcher()
        app = App()
        self.addCleanup(app.close)

        def wait_for(what, check, timeout):
            try:
                return window_test.wait_for(what, check, timeout)
            except AssertionError as e:
                raise AssertionError("%s\nzorvik-app's standard error:\n%s" % (e, app.stderr_text())) from None

        # The indicator registers with the watcher, with an empty project list at first.
        item = wait_for("the indicator to register", lambda: watcher.registered(), START_TIMEOUT)[0]
        tray = TrayClient(item)
        self.assertEqual(tray.prop("Id"), "zorvik-tray")
        wait_for("the first menu", lambda: tray.layout()[0] == [
            "[ ] Zorvik", "---", "[x] Open Zorvik", "---", "[ ] No projects", "---", "[x] Quit Zorvik"], 30)
        self.assertEqual(tray.prop("Title"), "Zorvik")

        # The menu bar, in English, with the program's own entries and the standard ones.
        self.assertEqual(wait_for("the menu bar", lambda: menu_bar_lines("dev.zorvik.app"), 30), [
            "Zorvik", "  About Zorvik (app.about)", "  ---", "  Settings… (app.menu-item open-settings)", "  ---",
            "  Quit (app.quit)",
            "Edit", "  Undo (app.undo)", "  Redo (app.redo)", "  ---", "  Cut (app.cut)", "  Copy (app.copy)",
            "  Paste (app.paste)", "  Select All (app.select-all)",
            "View", "  Toggle Sidebar (app.menu-item toggle-sidebar)", "  ---",
            "  Gallery View (app.menu-item view-gallery)", "  List View (app.menu-item view-list)",
            "Window", "  Minimize (app.minimize)", "  Zoom (app.zoom)", "  ---",
            "  Bring All to Front (app.bring-all-to-front)"])

        # An own entry reaches the main page as "menu-action" with its id.
        page = app.main_page()
        self.addCleanup(page.close)
        page.evaluate("window.__menu = []; window.__ZORVIK__.listen('menu-action', p => window.__menu.push(p)); 0")
        Gio.bus_get_sync(Gio.BusType.SESSION, None).call_sync(
            "dev.zorvik.app", "/dev/zorvik/app", "org.gtk.Actions", "Activate",
            GLib.Variant("(sava{sv})", ("menu-item", [GLib.Variant("s", "view-list")], {})), None,
            Gio.DBusCallFlags.NONE, 10000, None)
        wait_for("the page to receive menu-action",
                 lambda: page.evaluate("JSON.stringify(window.__menu)") == '["view-list"]', 30)

        # Three projects, two running: the menu follows every change.
        app.add_project("db", "my_db")  # shown as written, not as an access key
        api_folder = app.add_project("api", "Api", url="http://localhost:9/")
        app.add_project("web", "web")
        pids = [app.start("api"), app.start("web")]
        expected = [
            "[ ] Zorvik · 2/3 Running", "---", "[x] Open Zorvik", "---",
            "> ✓ Api", "  [x] Open URL", "  ---", "  [x] Stop", "  ---", "  [x] Show in Files", "  [x] Copy Path",
            "> ✓ web", "  [ ] Open URL", "  ---", "  [x] Stop", "  ---", "  [x] Show in Files", "  [x] Copy Path",
            "[x] my_db", "---", "[x] Quit Zorvik"]
        wait_for("the menu to list the projects with their states", lambda: tray.layout()[0] == expected, 60)
        self.assertEqual(tray.prop("Title"), "Zorvik · 2/3 Running")

        # Copy Path (the first one: Api's) puts the stored path on the clipboard.
        tray.click("  [x] Copy Path")
        wait_for("the path on the clipboard", lambda: clipboard_text() == api_folder, 30)

        # Reveal asks the file manager to show the folder itself.
        tray.click("  [x] Show in Files")
        wait_for("the file manager to be asked", lambda: watcher.shown, 30)
        self.assertEqual(watcher.shown, [[Gio.File.new_for_path(os.path.realpath(api_folder)).get_uri()]])

        # Open URL hands the URL to the system's browser as one argument.
        tray.click("  [x] Open URL")
        wait_for("the browser to be started", lambda: os.path.exists(app.opened), 30)
        self.assertEqual(read_text(app.opened).splitlines(), ["1", "http://localhost:9/"])

        # The running project's Stop item stops it.
        tray.click("  [x] Stop")  # the first one: Api's
        wait_for("Api to stop", lambda: not pid_alive(pids[0]), 30)
        wait_for("the menu to show Api stopped", lambda: "[x] Api" in tray.layout()[0], 30)
        self.assertEqual(tray.prop("Title"), "Zorvik · 1/3 Running")

        # In Chinese, the tray and the whole menu bar speak Chinese, the standard items too.
        self.assertEqual(page.call("window.__ZORVIK__.invoke('set_locale', {locale: 'zh'})"), ("resolved", None))
        wait_for("the tray in Chinese", lambda: tray.layout()[0] == [
            "[ ] Zorvik · 1/3 正常运行", "---", "[x] 打开 Zorvik", "---",
            "> ✓ web", "  [ ] 打开访问入口", "  ---", "  [x] 停止", "  ---", "  [x] 在文件管理器中显示", "  [x] 复制路径",
            "[x] Api", "[x] my_db", "---", "[x] 退出 Zorvik"], 30)
        self.assertEqual(wait_for("the menu bar in Chinese", lambda: menu_bar_lines("dev.zorvik.app"), 30), [
            "Zorvik", "  关于 Zorvik (app.about)", "  ---", "  设置… (app.menu-item open-settings)", "  ---",
            "  退出 (app.quit)",
            "编辑", "  撤销 (app.undo)", "  重做 (app.redo)", "  ---", "  剪切 (app.cut)", "  复制 (app.copy)",
            "  粘贴 (app.paste)", "  全选 (app.select-all)",
            "显示", "  切换侧栏 (app.menu-item toggle-sidebar)", "  ---",
            "  画廊视图 (app.menu-item view-gallery)", "  列表视图 (app.menu-item view-list)",
            "窗口", "  最小化 (app.minimize)", "  缩放 (app.zoom)", "  ---",
            "  前置全部窗口 (app.bring-all-to-front)"])

        # Quit runs the exit road: every service stops, then the program ends with 0.
        tray.click("[x] 退出 Zorvik")
        self.assertEqual(app.proc.wait(timeout=60), 0, app.stderr_text())
        self.assertIn("app exiting: stopping all managed services…", app.stderr_text())
        # Rebuilding and replacing the menus left nothing behind that GLib or a sanitizer saw.
        for word in ("CRITICAL", "GLib-GObject-WARNING", "runtime error", "AddressSanitizer"):
            self.assertNotIn(word, app.stderr_text())
        wait_for("the services to end", lambda: not pid_alive(pids[1]), 30)


if __name__ == "__main__":
    if not APP:
        sys.exit("usage: tray_test.py <zorvik-app>")
    unittest.main(argv=sys.argv[:1], verbosity=2)
