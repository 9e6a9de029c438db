"""The window tests' hands and eyes on an X display, without xdotool: key presses that the X
server delivers as if typed (the XTEST extension, libXtst by ctypes), the window that has the
keyboard, the program's top-level windows found by their GtkApplication window path (xprop),
the shown dialogs, a window's title, icon and place on the screen, a dump of one window's own
pixels (xwd -id), and the close request a window manager sends.

Every function takes `env`: the environment holding the display's DISPLAY and XAUTHORITY."""
import ctypes
import os
import re
import subprocess

import xwd_png

_x11 = ctypes.CDLL("libX11.so.6")
_xtst = ctypes.CDLL("libXtst.so.6")
_x11.XOpenDisplay.restype = ctypes.c_void_p
_x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
_x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
_x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
_x11.XStringToKeysym.restype = ctypes.c_ulong
_x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
_x11.XKeysymToKeycode.restype = ctypes.c_ubyte
_x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
_x11.XSetInputFocus.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_ulong]
_x11.XGetInputFocus.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_int)]
_x11.XInternAtom.restype = ctypes.c_ulong
_x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
_x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
_xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]

_REVERT_TO_PARENT = 2
_CLIENT_MESSAGE = 33


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _Event(ctypes.Union):  # XEvent: 24 longs
    _fields_ = [("client", _ClientMessage), ("pad", ctypes.c_long * 24)]


class _Display:
    def __init__(self, env):
        self.env = env

    def __enter__(self):
        # Xlib reads the authority file's name from this process's environment.
        saved = os.environ.get("XAUTHORITY")
        if self.env.get("XAUTHORITY"):
            os.environ["XAUTHORITY"] = self.env["XAUTHORITY"]
        try:
            self.dpy = _x11.XOpenDisplay(self.env["DISPLAY"].encode())
        finally:
            if saved is None:
                os.environ.pop("XAUTHORITY", None)
            else:
                os.environ["XAUTHORITY"] = saved
        if not self.dpy:
            raise RuntimeError("cannot open the display %s" % self.env["DISPLAY"])
        return self.dpy

    def __exit__(self, *exc):
        _x11.XCloseDisplay(self.dpy)


def _run(env, argv):
    return subprocess.run(argv, env=env, capture_output=True, timeout=60, check=True).stdout


def app_windows(env):
    """The top-level windows of GtkApplication windows: {window path ending, e.g. "window/2": X id}."""
    found = {}
    tree = _run(env, ["xwininfo", "-root", "-children"]).decode(errors="replace")
    for xid in re.findall(r"^\s+(0x[0-9a-f]+) ", tree, re.M):
        prop = _run(env, ["xprop", "-id", xid, "_GTK_WINDOW_OBJECT_PATH"]).decode(errors="replace")
        m = re.search(r'= "[^"]*/(window/\d+)"', prop)
        if m:
            found[m.group(1)] = int(xid, 16)
    return found


def title(env, xid):
    """The window's title (_NET_WM_NAME) as a window manager shows it; None without one."""
    out = _run(dict(env, LANG="C.UTF-8"), ["xprop", "-id", hex(xid), "-notype", "_NET_WM_NAME"])
    m = re.search(r'= "(.*)"$', out.decode("utf-8", "replace").strip())
    return m.group(1) if m else None


def dialogs(env):
    """The X ids of the shown top-level windows that ask to be drawn as dialogs."""
    found = []
    tree = _run(env, ["xwininfo", "-root", "-children"]).decode(errors="replace")
    for xid in re.findall(r"^\s+(0x[0-9a-f]+) ", tree, re.M):
        kind = _run(env, ["xprop", "-id", xid, "-notype", "_NET_WM_WINDOW_TYPE"]).decode(errors="replace")
        if "_NET_WM_WINDOW_TYPE_DIALOG" not in kind:
            continue
        if "IsViewable" in _run(env, ["xwininfo", "-id", xid]).decode(errors="replace"):
            found.append(int(xid, 16))
    return found


def icons(env, xid):
    """The window's icons as a window list shows them (_NET_WM_ICON): {(width, height): tuple of
    ARGB integers, row by row}; empty without one."""
    out = _run(env, ["xprop", "-id", hex(xid), "-notype", "-f", "_NET_WM_ICON", "32c", "=$0+", "_NET_WM_ICON"])
    text = out.decode(errors="replace")
    if "=" not in text:
        return {}
    values = [int(v) for v in text.split("=", 1)[1].split(",")]
    found = {}
    while len(values) >= 2:
        width, height = values[0], values[1]
        found[(width, height)] = tuple(values[2:2 + width * height])
        values = values[2 + width * height:]
    return found


def capture(env, xid):
    """(width, height, rows) of the window's own pixels."""
    return xwd_png.read_xwd(_run(env, ["xwd", "-id", hex(xid), "-silent"]))


def press(env, xid, keys):
    """Gives the window the keyboard focus, then types `keys` (see type_keys)."""
    _type(env, xid, keys)


def type_keys(env, keys):
    """Presses `keys` together and lets them go, as a user types them, into the window that has
    the keyboard focus: "ctrl+a" is Control_L down, a down, a up, Control_L up."""
    _type(env, None, keys)


def _type(env, to, keys):
    names = [{"ctrl": "Control_L", "shift": "Shift_L", "alt": "Alt_L"}.get(k, k) for k in keys.split("+")]
    with _Display(env) as dpy:
        codes = [_x11.XKeysymToKeycode(dpy, _x11.XStringToKeysym(n.encode())) for n in names]
        if not all(codes):
            raise ValueError("no key code for one of %r" % names)
        if to is not None:
            _x11.XSetInputFocus(dpy, to, _REVERT_TO_PARENT, 0)
        for code in codes:
            _xtst.XTestFakeKeyEvent(dpy, code, 1, 0)
        for code in reversed(codes):
            _xtst.XTestFakeKeyEvent(dpy, code, 0, 0)
        _x11.XSync(dpy, 0)


def focus(env):
    """The X id of the window that has the keyboard focus (0: none)."""
    with _Display(env) as dpy:
        window, revert = ctypes.c_ulong(), ctypes.c_int()
        _x11.XGetInputFocus(dpy, ctypes.byref(window), ctypes.byref(revert))
        return window.value


def geometry(env, xid=None):
    """(x, y, width, height) of the window on the screen, or of the screen itself without `xid`."""
    out = _run(env, ["xwininfo"] + (["-id", hex(xid)] if xid else ["-root"])).decode(errors="replace")
    return tuple(int(re.search(r"^\s*%s:\s+(-?\d+)" % field, out, re.M).group(1))
                 for field in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"))


def close(env, xid):
    """Asks the window to close, as a window manager does (WM_DELETE_WINDOW)."""
    with _Display(env) as dpy:
        event = _Event()
        event.client.type = _CLIENT_MESSAGE
        event.client.window = xid
        event.client.message_type = _x11.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
        event.client.format = 32
        event.client.data[0] = _x11.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
        _x11.XSendEvent(dpy, xid, 0, 0, ctypes.byref(event))
        _x11.XSync(dpy, 0)
