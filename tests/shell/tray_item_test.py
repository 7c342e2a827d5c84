#!/usr/bin/env python3
"""The real app's tray as a StatusNotifierItem: on a private D-Bus session bus with a real
StatusNotifierWatcher, read and driven over D-Bus the way a desktop's tray host does.

usage: tray_item_test.py <bin folder> <test-output folder>   (inside xvfb-run -a)
"""

import json
import os
import signal
import subprocess
import sys
import time
import unittest

import gi

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf, Gio, GLib  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "window-driver"))
from window_driver import (  # noqa: E402
    TITLE, QuitWitness, TrayHost, UserFolders, end_process, request_close, screenshot, visible_windows, wait_until,
    window_geometry)

BIN_DIR = sys.argv.pop(1)
OUTPUT_DIR = sys.argv.pop(1)
APP = os.path.join(BIN_DIR, "quillon")
REPOSITORY = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
APPLICATION_ID = "com.brindle.vediz"

WATCHER = "org.kde.StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"


class SessionBus:
    """A private D-Bus session bus, so no test sees the desktop's tray or leaves an item on it."""

    def __init__(self, folders):
        # Services the bus starts on demand (a keyring, the accessibility bus) get the test's
        # throwaway folders too, never the user's own.
        self.daemon = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                                       env=folders.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.address = self.daemon.stdout.readline().strip()
        self.daemon.stdout.close()
        self.connection = Gio.DBusConnection.new_for_address_sync(
            self.address,
            Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
            None, None)
        self.watcher = None

    def call(self, service, path, interface, method, arguments=None, reply=None):
        return self.connection.call_sync(service, path, interface, method, arguments,
                                         None if reply is None else GLib.VariantType(reply),
                                         Gio.DBusCallFlags.NONE, 5000, None).unpack()

    def property(self, service, path, interface, name):
        return self.call(service, path, "org.freedesktop.DBus.Properties", "Get",
                         GLib.Variant("(ss)", (interface, name)), "(v)")[0]

    def has_owner(self, name):
        return self.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                         GLib.Variant("(s)", (name,)), "(b)")[0]

    def start_watcher(self):
        self.watcher = subprocess.Popen(["status-notifier-watcher"], env=dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.address),
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        assert wait_until(self.watcher_answers, timeout=20), "the watcher never answered"

    def watcher_answers(self):
        try:
            self.registered_items()
            return True
        except GLib.Error:
            return False

    def stop_watcher(self):
        end_process(self.watcher)
        self.watcher = None
        assert wait_until(lambda: not self.has_owner(WATCHER), timeout=20)

    def registered_items(self):
        return self.property(WATCHER, "/StatusNotifierWatcher", WATCHER, "RegisteredStatusNotifierItems")

    def item_path(self, service, path="/"):
        """The object under `service` that carries the item interface; watchers list some items by
        bus name alone."""
        xml = self.call(service, path, "org.freedesktop.DBus.Introspectable", "Introspect", None, "(s)")[0]
        node = Gio.DBusNodeInfo.new_for_xml(xml)
        if any(interface.name == ITEM for interface in node.interfaces):
            return path
        for child in node.nodes:
            found = self.item_path(service, path.rstrip("/") + "/" + child.path)
            if found:
                return found
        return None

    def close(self):
        if self.watcher:
            end_process(self.watcher)
        self.connection.close_sync(None)
        end_process(self.daemon)


class TrayItem:
    """The one item on the bus, as a tray host sees it."""

    def __init__(self, bus, app=None):
        self.bus = bus
        # An app starting on a busy machine may take a while to reach its tray; one that ended
        # never will.
        wait_until(lambda: bus.registered_items() or (app is not None and app.poll() is not None), timeout=60)
        assert app is None or app.poll() is None, f"the app ended with {app.returncode}: {app_log(app)}"
        entries = bus.registered_items()
        assert len(entries) == 1, f"{entries}: {app_log(app)}"
        self.service, _, path = entries[0].partition("/")
        self.path = "/" + path if path else bus.item_path(self.service)

    def property(self, name):
        return self.bus.property(self.service, self.path, ITEM, name)

    def menu_items(self):
        """The menu's top level: (id, label, every property) for each entry, in order."""
        _, (_, _, children) = self.bus.call(self.service, self.property("Menu"), MENU, "GetLayout",
                                            GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")
        return [(child[0], child[1].get("label"), child[1]) for child in children]

    def click(self, label):
        """What a host sends when the user chooses the entry."""
        item_id = next(item_id for item_id, text, _ in self.menu_items() if text == label)
        self.bus.call(self.service, self.property("Menu"), MENU, "Event",
                      GLib.Variant("(isvu)", (item_id, "clicked", GLib.Variant("s", ""), 0)), "()")


def start_app(env):
    """The app, its standard error kept in a file beside its folders for a failure to show."""
    log_path = os.path.join(env["HOME"], "app-stderr.log")
    with open(log_path, "w") as log:
        app = subprocess.Popen([APP], env=env, stdout=subprocess.DEVNULL, stderr=log)
    app.log_path = log_path
    return app


def app_log(app):
    if app is None or not hasattr(app, "log_path"):
        return ""
    with open(app.log_path, errors="replace") as log:
        return log.read()[-3000:]


def app_environment(folders, bus):
    return dict(folders.env, DBUS_SESSION_BUS_ADDRESS=bus.address)


class TrayItemOnTheBus(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Class cleanups run even when the set-up fails halfway, unlike tearDownClass.
        cls.folders = UserFolders("vediz-tray-item-")
        cls.addClassCleanup(cls.folders.remove)
        cls.bus = SessionBus(cls.folders)
        cls.addClassCleanup(cls.bus.close)
        cls.bus.start_watcher()
        cls.app = start_app(app_environment(cls.folders, cls.bus))
        cls.addClassCleanup(end_process, cls.app)
        cls.item = TrayItem(cls.bus, cls.app)

    def test_item_names_the_app_and_carries_the_packaged_icon(self):
        self.assertEqual(self.item.property("Id"), APPLICATION_ID)
        self.assertEqual(self.item.property("Title"), TITLE)
        self.assertEqual(self.item.property("Status"), "Active")
        self.assertEqual(self.item.property("Category"), "ApplicationStatus")

        folder = self.item.property("IconThemePath")
        self.assertEqual(folder, os.path.join(self.folders.env["XDG_RUNTIME_DIR"], APPLICATION_ID, "tray"))
        self.assertEqual(os.stat(folder).st_mode & 0o777, 0o700, "only the user can enter the image folder")
        image = GdkPixbuf.Pixbuf.new_from_file(os.path.join(folder, self.item.property("IconName") + ".png"))
        with open(os.path.join(REPOSITORY, "assets", "icons", "32x32.rgba"), "rb") as raw:
            rgba = raw.read()
        self.assertEqual((image.get_width(), image.get_height(), image.get_has_alpha()), (32, 32, True))
        self.assertEqual(image.get_pixels(), rgba, "the same pixels as the window's icon")

    def test_menu_holds_the_entries_in_order(self):
        items = self.item.menu_items()
        self.assertEqual([label for _, label, _ in items], ["显示主窗口", "暂停出借", "恢复出借", "退出"])
        for _, label, properties in items:
            self.assertNotEqual(properties.get("type"), "separator", label)
            self.assertTrue(properties.get("enabled", True), label)
            self.assertTrue(properties.get("visible", True), label)
            self.assertNotIn("shortcut", properties, label)

    def test_show_entry_brings_the_hidden_window_back(self):
        request_close(wait_until(visible_windows)[0])
        self.assertTrue(wait_until(lambda: not visible_windows(), timeout=10))
        self.assertIsNone(self.app.poll(), "closing never ends the app")
        self.item.click("显示主窗口")
        self.assertTrue(wait_until(lambda: len(visible_windows()) == 1, timeout=10))

    def test_pause_and_resume_entries_keep_the_pause_in_the_rules_file(self):
        rules = os.path.join(self.folders.env["XDG_CONFIG_HOME"], APPLICATION_ID, "lending-rules.json")

        def pause_mode():
            try:
                with open(rules, encoding="utf-8") as file:
                    return json.load(file)["pause"]["mode"]
            except (OSError, ValueError):
                return None

        self.item.click("暂停出借")
        self.assertTrue(wait_until(lambda: pause_mode() == "indefinite", timeout=10), pause_mode())
        self.item.click("恢复出借")
        self.assertTrue(wait_until(lambda: pause_mode() == "none", timeout=10), pause_mode())

    def test_no_xembed_icon_while_the_item_is_registered(self):
        tray = TrayHost()
        try:
            self.assertFalse(wait_until(tray.icon_embedded, timeout=2), "one icon only, in the desktop's tray")
        finally:
            tray.close()


class TrayItemWithoutRuntimeFolder(unittest.TestCase):
    """The image goes to the user's cache when the session has no runtime folder."""

    def test_image_goes_to_the_users_cache_never_the_shared_temporary_folder(self):
        folders = UserFolders("vediz-tray-cache-")
        self.addCleanup(folders.remove)
        bus = SessionBus(folders)
        self.addCleanup(bus.close)
        bus.start_watcher()
        env = app_environment(folders, bus)
        del env["XDG_RUNTIME_DIR"]
        # The instance lock falls back to the temporary folder: a private one keeps other runs out.
        env["TMPDIR"] = os.path.join(folders.root, "tmp")
        os.mkdir(env["TMPDIR"], 0o700)
        app = start_app(env)
        self.addCleanup(end_process, app)
        folder = TrayItem(bus, app).property("IconThemePath")
        self.assertEqual(folder, os.path.join(folders.env["XDG_CACHE_HOME"], APPLICATION_ID, "tray"))
        self.assertTrue(os.path.isfile(os.path.join(folder, APPLICATION_ID + ".png")))
        self.assertEqual(os.stat(folder).st_mode & 0o777, 0o700)


    def test_an_image_that_cannot_be_written_fails_the_start_with_101(self):
        folders = UserFolders("vediz-tray-unwritable-")
        self.addCleanup(folders.remove)
        bus = SessionBus(folders)
        self.addCleanup(bus.close)
        env = app_environment(folders, bus)
        del env["XDG_RUNTIME_DIR"]
        env["TMPDIR"] = os.path.join(folders.root, "tmp")
        os.mkdir(env["TMPDIR"], 0o700)
        # A folder under a regular file can never be made, whoever runs the test.
        blocker = os.path.join(folders.root, "a-file")
        open(blocker, "w").close()
        env["XDG_CACHE_HOME"] = os.path.join(blocker, "cache")
        run = subprocess.run([APP], env=env, capture_output=True, text=True, timeout=60)
        self.assertEqual(run.returncode, 101, run.stderr)
        image = os.path.join(blocker, "cache", APPLICATION_ID, "tray", APPLICATION_ID + ".png")
        self.assertIn(f"error while running {TITLE}: cannot write {image}: ", run.stderr)


class TrayItemQuit(unittest.TestCase):
    def test_quit_entry_writes_the_app_exit_stop_and_exits_zero(self):
        folders = UserFolders("vediz-tray-quit-")
        self.addCleanup(folders.remove)
        bus = SessionBus(folders)
        self.addCleanup(bus.close)
        bus.start_watcher()
        witness = QuitWitness(self, APP, folders, app_environment(folders, bus))
        TrayItem(bus).click("退出")
        witness.assert_quit(self)


class TrayItemInAHost(unittest.TestCase):
    """A standalone tray host draws the item and shows its menu from the bus, as a panel does."""

    def test_menu_the_host_shows_brings_the_hidden_window_back(self):
        folders = UserFolders("vediz-tray-host-")
        self.addCleanup(folders.remove)
        bus = SessionBus(folders)
        self.addCleanup(bus.close)
        bus.start_watcher()
        app = start_app(app_environment(folders, bus))
        self.addCleanup(end_process, app)
        TrayItem(bus, app)
        host = subprocess.Popen(["gtk-sni-tray-standalone", "--bottom", "--end", "--size", "32"],
                                env=dict(os.environ, DBUS_SESSION_BUS_ADDRESS=bus.address),
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(end_process, host)
        bars = wait_until(lambda: shown_windows("^gtk-sni-tray-standalone$"), timeout=20)
        self.assertTrue(bars, "the host's bar never appeared")
        request_close(wait_until(visible_windows)[0])
        self.assertTrue(wait_until(lambda: not visible_windows(), timeout=10))

        # The bar puts its one item at its end, a square as high as the bar.
        bar = window_geometry(bars[0])
        x = int(bar["X"]) + int(bar["WIDTH"]) - int(bar["HEIGHT"]) // 2
        y = int(bar["Y"]) + int(bar["HEIGHT"]) // 2
        before = set(shown_windows(""))

        def menu_opened():
            subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "3"], check=True)
            return wait_until(lambda: set(shown_windows("")) - before, timeout=2)
        # The host may still be reading the item when the bar first shows.
        self.assertTrue(wait_until(menu_opened, timeout=20), "the host's menu did not open")
        screenshot(os.path.join(OUTPUT_DIR, "screenshots", "tray-item-host-menu.png"))
        time.sleep(0.3)
        subprocess.run(["xdotool", "key", "Down", "Return"], check=True)
        self.assertTrue(wait_until(lambda: len(visible_windows()) == 1, timeout=10))


def shown_windows(name):
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", name], capture_output=True, text=True)
    return found.stdout.split()


class WatcherComingAndGoing(unittest.TestCase):
    """Without a watcher the tray is an XEmbed icon; it becomes the item when one appears and the
    icon again when it leaves, never both at once."""

    def test_tray_follows_the_watcher(self):
        folders = UserFolders("vediz-tray-switch-")
        self.addCleanup(folders.remove)
        bus = SessionBus(folders)
        self.addCleanup(bus.close)
        tray = TrayHost()
        self.addCleanup(tray.close)
        app = start_app(app_environment(folders, bus))
        self.addCleanup(end_process, app)
        self.assertTrue(wait_until(tray.icon_embedded, timeout=20), "the XEmbed icon while no watcher runs")

        # This watcher takes its bus name before it serves its object, and an item that tries to
        # register in between is refused for good. The app is held still meanwhile, and meets the
        # watcher's arrival once the watcher is ready.
        app.send_signal(signal.SIGSTOP)
        try:
            bus.start_watcher()
        finally:
            app.send_signal(signal.SIGCONT)
        self.assertTrue(wait_until(lambda: bus.registered_items() and not tray.icon_embedded(), timeout=20),
                        "the icon leaves the XEmbed tray for the item")
        self.assertEqual(TrayItem(bus).property("Id"), APPLICATION_ID)

        bus.stop_watcher()
        self.assertTrue(wait_until(tray.icon_embedded, timeout=20), "the XEmbed icon is back")
        request_close(wait_until(visible_windows)[0])
        self.assertTrue(wait_until(lambda: not visible_windows(), timeout=10))
        tray.click(1)
        self.assertTrue(wait_until(lambda: len(visible_windows()) == 1, timeout=10),
                        "a left click on the icon that came back shows the window")


if __name__ == "__main__":
    unittest.main(verbosity=2)
