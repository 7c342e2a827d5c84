#!/usr/bin/python3
"""The per-user Windows installer, built here with makensis and run under Wine in the Wine
desktop's prefix (tests/wine/wine_desktop.py): a silent install (files, Start Menu shortcut,
uninstall entry), the installed app starting into its missing-runtime report, the refusal while the
agent runs from the install folder, the silent uninstall that keeps the user's data and the one that
purges it, the WebView2 runtime advice, and the rule that the agent simulator never goes into a
release-named installer.

Usage: installer_test.py --bin <build/windows/bin> --cmake <cmake> --makensis <makensis>
           --script <vediz.nsi> --build-script <build.cmake> --settings <settings.nsh>
           --loader <WebView2Loader.dll> [unittest arguments]
Runs alone among the Wine desktop tests (CTest: RESOURCE_LOCK wine_desktop)."""

import argparse
import codecs
import filecmp
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wine_desktop  # noqa: E402

ARGUMENTS = None  # set from the command line
PRODUCT_NAME = "霁川 Vediz 桌面端"
APP_ID = "com.brindle.vediz"
VERSION = "0.6.2"
UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall" + "\\" + APP_ID
RUN_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"
WEBVIEW2_CLIENT_KEY = r"HKCU\Software\Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
WEBVIEW2_URL = "https://developer.microsoft.com/microsoft-edge/webview2/"


def build_installer(output_folder, agent=""):
    """Runs the build script as the windows-installer target does; the CompletedProcess."""
    return subprocess.run(
        [ARGUMENTS.cmake, f"-DMAKENSIS={ARGUMENTS.makensis}", f"-DSCRIPT={ARGUMENTS.script}",
         f"-DSETTINGS={ARGUMENTS.settings}", f"-DAPP_EXE={os.path.join(ARGUMENTS.bin, 'quillon.exe')}",
         f"-DLOADER_DLL={ARGUMENTS.loader}", f"-DSIMULATOR_EXE={os.path.join(ARGUMENTS.bin, 'ferrule.exe')}",
         f"-DAGENT_EXE={agent}", f"-DOUTPUT_DIR={output_folder}", f"-DVERSION={VERSION}",
         "-P", ARGUMENTS.build_script],
        capture_output=True, text=True)


class Prefix:
    """The Wine desktop's prefix as the installer sees it. Wine's menu builder is kept off, so
    shortcuts made here never reach the build machine's own menus."""

    def __init__(self, desktop):
        self.path = desktop.prefix
        self.environment = desktop.environment()
        self.local_appdata = self.folder("%LOCALAPPDATA%")
        self.appdata = self.folder("%APPDATA%")
        self.install_folder = os.path.join(self.local_appdata, "Programs", "Vediz Desktop")
        self.shortcut = os.path.join(self.appdata, "Microsoft", "Windows", "Start Menu", "Programs",
                                     PRODUCT_NAME + ".lnk")
        self.roaming_data = os.path.join(self.appdata, APP_ID)
        self.local_data = os.path.join(self.local_appdata, APP_ID)

    def run(self, program, *arguments, timeout=120):
        """Output goes through files, not pipes: a program's first window on a display starts
        Wine's desktop process, which inherits its standard handles and outlives it."""
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            done = subprocess.run([wine_desktop.WINE_RUN, program, *arguments], env=self.environment,
                                  stdout=out, stderr=err, timeout=timeout)
            out.seek(0)
            err.seek(0)
            return subprocess.CompletedProcess(done.args, done.returncode, out.read(), err.read())

    def start_desktop(self, bin_folder):
        """Starts Wine's desktop process for the display with no handle of ours, so later
        programs whose output is read through pipes (window-probe) end cleanly."""
        subprocess.run([wine_desktop.WINE_RUN, os.path.join(bin_folder, "window-probe.exe"), "find", "-"],
                       env=self.environment, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)

    def start(self, program, *arguments):
        return subprocess.Popen([wine_desktop.WINE_RUN, program, *arguments], env=self.environment,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def folder(self, variable):
        """A Windows folder of the prefix's user, as a Unix path."""
        windows = self.run("cmd", "/c", "echo", variable).stdout.decode().strip()
        unix = subprocess.run(["winepath", "-u", windows], env=self.environment, capture_output=True,
                              text=True, check=True).stdout.strip()
        return unix.rstrip("/")

    def windows(self, unix_path):
        return subprocess.run(["winepath", "-w", unix_path], env=self.environment, capture_output=True,
                              text=True, check=True).stdout.strip()

    def registry_values(self, key):
        """The key's values as {name: text or int}, or None when there is no such key."""
        with tempfile.TemporaryDirectory() as folder:
            exported = os.path.join(folder, "key.reg")
            if self.run("reg", "export", key, wine_desktop.windows_path(exported), "/y").returncode != 0:
                return None
            with open(exported, "rb") as file:
                raw = file.read()
        text = raw.decode("utf-16") if raw.startswith(codecs.BOM_UTF16_LE) else raw.decode("utf-8")
        values = {}
        for line in text.splitlines():
            if not line.startswith('"'):
                continue
            name, _, value = line.partition("=")
            name = name.strip('"')
            if value.startswith("dword:"):
                values[name] = int(value[len("dword:"):], 16)
            else:
                values[name] = value[1:-1].replace('\\"', '"').replace("\\\\", "\\")
        return values

    def programs(self, fragment):
        """Ids of the prefix's processes whose command line holds the fragment."""
        found = []
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open(f"/proc/{pid}/cmdline", "rb") as file:
                    command_line = file.read().replace(b"\0", b" ").decode("utf-8", "replace")
                with open(f"/proc/{pid}/environ", "rb") as file:
                    environment = file.read().split(b"\0")
            except OSError:
                continue
            if fragment in command_line and f"WINEPREFIX={self.path}".encode() in environment:
                found.append(int(pid))
        return found

    def uninstall(self, *arguments):
        """Runs the installed uninstaller and waits for the copy of itself that it starts from
        the temporary folder (Un.exe), which does the work after the first one has ended."""
        done = self.run(os.path.join(self.install_folder, "uninstall.exe"), *arguments)
        ended = wine_desktop.wait_until(lambda: not self.programs("Un.exe"), timeout=60)
        assert ended, "the uninstaller's copy did not end"
        return done

    def reset(self):
        """No trace of an earlier install or of the user's data."""
        for pid in self.programs("Vediz Desktop"):
            try:
                os.kill(pid, 9)
            except ProcessLookupError:
                pass
        self.run("reg", "delete", UNINSTALL_KEY, "/f")
        self.run("reg", "delete", WEBVIEW2_CLIENT_KEY, "/f")
        for folder in (self.install_folder, self.roaming_data, self.local_data):
            shutil.rmtree(folder, ignore_errors=True)
        if os.path.exists(self.shortcut):
            os.remove(self.shortcut)


class InstallerUnderWine(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.output = tempfile.mkdtemp(prefix="vediz-installer-")
        built = build_installer(cls.output)
        if built.returncode != 0:
            shutil.rmtree(cls.output, ignore_errors=True)
            raise RuntimeError("the demo installer did not build:\n" + built.stdout + built.stderr)
        cls.installer = os.path.join(cls.output, f"vediz-desktop-{VERSION}-demo-setup.exe")
        cls.display = wine_desktop.VirtualDisplay()
        cls.desktop = wine_desktop.WineDesktop(ARGUMENTS.bin, cls.display)
        cls.prefix = Prefix(cls.desktop)
        cls.prefix.start_desktop(ARGUMENTS.bin)

    @classmethod
    def tearDownClass(cls):
        cls.prefix.reset()
        cls.desktop.close()
        cls.display.close()
        shutil.rmtree(cls.output, ignore_errors=True)

    def setUp(self):
        self.prefix.reset()

    def install(self, *arguments):
        done = self.prefix.run(self.installer, "/S", *arguments)
        self.assertEqual(done.returncode, 0, done.stderr)

    def installed(self, name):
        return os.path.join(self.prefix.install_folder, name)

    def give_user_data(self):
        """What the app and the page leave in the user's folders."""
        keys = os.path.join(self.prefix.roaming_data, "provider-profile-keys.protected")
        storage = os.path.join(self.prefix.local_data, "EBWebView", "Default", "Local Storage", "leveldb", "CURRENT")
        for path in (keys, storage):
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as file:
                file.write("kept\n")
        return keys, storage

    def start_installed_agent(self, folder):
        control = os.path.join(folder, "control.json")
        agent = self.prefix.start(
            self.installed("ferrule.exe"), "start", "--api-key", "vdz-installer-test", "--model", "qwen3.8:27b",
            "--api-format", "unsloth", "--state-path", wine_desktop.windows_path(os.path.join(folder, "state.json")),
            "--supervisor-control-path", wine_desktop.windows_path(control))
        self.assertTrue(wine_desktop.wait_until(lambda: os.path.exists(os.path.join(folder, "state.json"))),
                        "the installed agent did not start")
        return agent, control

    def test_silent_install_places_files_shortcut_and_uninstall_entry(self):
        self.install()
        bin_folder = ARGUMENTS.bin
        for name, built in (("quillon.exe", os.path.join(bin_folder, "quillon.exe")),
                            ("ferrule.exe", os.path.join(bin_folder, "ferrule.exe")),
                            ("WebView2Loader.dll", ARGUMENTS.loader)):
            with self.subTest(file=name):
                self.assertTrue(filecmp.cmp(self.installed(name), built, shallow=False))
        self.assertTrue(os.path.isfile(self.installed("uninstall.exe")))

        # The shortcut points at the installed app (its path stands in the link as text).
        with open(self.prefix.shortcut, "rb") as file:
            link = file.read()
        target = self.prefix.windows(self.installed("quillon.exe"))
        self.assertTrue(target.encode("utf-16-le") in link or target.encode("latin-1", "replace") in link,
                        f"{target} not in the shortcut")

        values = self.prefix.registry_values(UNINSTALL_KEY)
        self.assertIsNotNone(values, "no uninstall entry")
        folder = values["InstallLocation"]
        self.assertEqual(folder.lower(), self.prefix.windows(self.prefix.install_folder).lower())
        expected = {
            "DisplayName": PRODUCT_NAME + "（演示版）",
            "DisplayVersion": VERSION,
            "Publisher": "brindle",
            "DisplayIcon": folder + "\\quillon.exe,0",
            "UninstallString": f'"{folder}\\uninstall.exe"',
            "QuietUninstallString": f'"{folder}\\uninstall.exe" /S',
            "NoModify": 1,
            "NoRepair": 1,
        }
        for name, value in expected.items():
            with self.subTest(value=name):
                self.assertEqual(values.get(name), value)
        files_kib = sum(os.path.getsize(self.installed(name)) for name in os.listdir(self.prefix.install_folder)) / 1024
        self.assertAlmostEqual(values["EstimatedSize"], files_kib, delta=8)

    def test_an_update_goes_where_the_last_install_went(self):
        chosen = os.path.join(tempfile.mkdtemp(prefix="vediz-chosen-"), "Vediz")
        self.addCleanup(shutil.rmtree, os.path.dirname(chosen), True)
        self.install("/D=" + wine_desktop.windows_path(chosen))
        self.assertTrue(os.path.isfile(os.path.join(chosen, "quillon.exe")))
        self.install()
        self.assertFalse(os.path.exists(self.prefix.install_folder))
        location = self.prefix.registry_values(UNINSTALL_KEY)["InstallLocation"]
        self.assertEqual(location.lower(), wine_desktop.windows_path(chosen).lower())
        done = self.prefix.run(os.path.join(chosen, "uninstall.exe"), "/S")
        self.assertEqual(done.returncode, 0)
        self.assertTrue(wine_desktop.wait_until(lambda: not os.path.exists(chosen), timeout=60))

    def test_installed_app_starts_into_its_missing_runtime_report(self):
        self.install()
        app = self.prefix.start(self.installed("quillon.exe"))
        try:
            text = wine_desktop.wait_until(lambda: self.desktop.dismiss_message_box(PRODUCT_NAME), timeout=60)
            self.assertTrue(text, "no message box from the installed app")
            self.assertEqual(app.wait(timeout=60), 101)
        finally:
            if app.poll() is None:
                app.kill()

    def test_running_agent_blocks_install_and_uninstall_and_nothing_changes(self):
        self.install()
        folder = tempfile.mkdtemp(prefix="vediz-agent-")
        self.addCleanup(shutil.rmtree, folder, True)
        agent, control = self.start_installed_agent(folder)
        try:
            before = {name: os.stat(self.installed(name)).st_mtime_ns for name in os.listdir(self.prefix.install_folder)}
            again = self.prefix.run(self.installer, "/S")
            self.assertEqual(again.returncode, 2)
            self.prefix.uninstall("/S")
            after = {name: os.stat(self.installed(name)).st_mtime_ns for name in os.listdir(self.prefix.install_folder)}
            self.assertEqual(after, before)
            self.assertIsNotNone(self.prefix.registry_values(UNINSTALL_KEY))
            self.assertTrue(os.path.exists(self.prefix.shortcut))
        finally:
            with open(control, "w") as file:
                file.write('{"command":"stop","reason":"installer_test"}')
            agent.wait(timeout=60)
        # Once the agent has ended, the same silent install goes through.
        self.install()

    def test_silent_uninstall_removes_the_program_and_keeps_the_user_data(self):
        self.install()
        kept = self.give_user_data()
        # The entry's own quiet command, as a deployment tool would run it.
        quiet = self.prefix.registry_values(UNINSTALL_KEY)["QuietUninstallString"]
        self.assertTrue(quiet.endswith('uninstall.exe" /S'))
        self.prefix.uninstall("/S")
        self.assertFalse(os.path.exists(self.prefix.install_folder))
        self.assertFalse(os.path.exists(self.prefix.shortcut))
        self.assertIsNone(self.prefix.registry_values(UNINSTALL_KEY))
        for path in kept:
            self.assertTrue(os.path.isfile(path), path)

    def test_uninstall_removes_the_start_at_login_and_leaves_other_programs_values(self):
        self.install()
        program = self.prefix.windows(self.installed("quillon.exe"))
        for name, data in (("Vediz", f'"{program}" --autostart'), ("Another App", "other.exe")):
            added = self.prefix.run("reg", "add", RUN_KEY, "/v", name, "/t", "REG_SZ", "/d", data, "/f")
            self.assertEqual(added.returncode, 0, added.stderr)
        self.assertIn("Vediz", self.prefix.registry_values(RUN_KEY))
        self.prefix.uninstall("/S")
        self.assertEqual(self.prefix.registry_values(RUN_KEY).get("Another App"), "other.exe")
        self.assertNotIn("Vediz", self.prefix.registry_values(RUN_KEY))
        self.prefix.run("reg", "delete", RUN_KEY, "/v", "Another App", "/f")

    def test_purging_uninstall_removes_the_user_data_too(self):
        self.install()
        self.give_user_data()
        self.prefix.uninstall("/S", "/PURGE")
        self.assertFalse(os.path.exists(self.prefix.install_folder))
        self.assertIsNone(self.prefix.registry_values(UNINSTALL_KEY))
        self.assertFalse(os.path.exists(self.prefix.roaming_data))
        self.assertFalse(os.path.exists(self.prefix.local_data))

    def test_uninstall_leaves_what_the_user_put_in_the_install_folder(self):
        self.install()
        own = self.installed("notes.txt")
        with open(own, "w") as file:
            file.write("mine\n")
        self.prefix.uninstall("/S")
        self.assertEqual(os.listdir(self.prefix.install_folder), ["notes.txt"])
        self.assertIsNone(self.prefix.registry_values(UNINSTALL_KEY))

    def first_installer_dialog(self):
        """Starts the installer with its pages and returns the text of its first window (the
        WebView2 advice, or the welcome page when the runtime is there)."""
        caption = PRODUCT_NAME + "（演示版） 安装"
        installer = self.prefix.start(self.installer)
        self.addCleanup(installer.wait, 60)
        self.addCleanup(installer.kill)
        text = wine_desktop.wait_until(lambda: self.desktop.dismiss_message_box(caption), timeout=60)
        self.assertTrue(text, "the installer showed no window")
        return text

    def test_missing_webview2_runtime_is_explained_with_its_download_page(self):
        text = self.first_installer_dialog()
        self.assertIn("WebView2", text)
        self.assertIn(WEBVIEW2_URL, text)

    def test_present_webview2_runtime_goes_straight_to_the_pages(self):
        self.prefix.run("reg", "add", WEBVIEW2_CLIENT_KEY, "/v", "pv", "/d", "131.0.2903.99", "/f")
        text = self.first_installer_dialog()
        self.assertNotIn("WebView2", text)


class InstallerNaming(unittest.TestCase):
    """A release installer is named for a release only when it carries an agent other than the
    simulator; without an agent the installer is a demo and says so."""

    def setUp(self):
        self.output = tempfile.mkdtemp(prefix="vediz-installer-")
        self.addCleanup(shutil.rmtree, self.output, True)
        self.release_name = f"vediz-desktop-{VERSION}-setup.exe"
        self.demo_name = f"vediz-desktop-{VERSION}-demo-setup.exe"

    def built(self):
        return sorted(name for name in os.listdir(self.output) if name.endswith(".exe"))

    def test_the_simulator_is_refused_for_a_release(self):
        simulator = os.path.join(ARGUMENTS.bin, "ferrule.exe")
        renamed = os.path.join(self.output, "agent", "ferrule.exe")
        os.makedirs(os.path.dirname(renamed))
        shutil.copyfile(simulator, renamed)
        for agent in (simulator, renamed):
            with self.subTest(agent=agent):
                done = build_installer(self.output, agent)
                self.assertNotEqual(done.returncode, 0)
                # CMake wraps the message's lines.
                self.assertIn("is the agent simulator", " ".join((done.stdout + done.stderr).split()))
                self.assertEqual(self.built(), [])

    def test_a_missing_agent_is_refused(self):
        done = build_installer(self.output, os.path.join(self.output, "nowhere", "ferrule.exe"))
        self.assertNotEqual(done.returncode, 0)
        self.assertEqual(self.built(), [])

    def test_editions_by_name_and_title(self):
        # Any program that is not the simulator stands in for the real agent here.
        stand_in_agent = os.path.join(ARGUMENTS.bin, "window-probe.exe")
        self.assertEqual(build_installer(self.output, stand_in_agent).returncode, 0)
        self.assertEqual(build_installer(self.output).returncode, 0)
        self.assertEqual(self.built(), [self.demo_name, self.release_name])
        demo_mark = "演示版".encode("utf-16-le")
        with open(os.path.join(self.output, self.release_name), "rb") as file:
            self.assertNotIn(demo_mark, file.read())
        with open(os.path.join(self.output, self.demo_name), "rb") as file:
            self.assertIn(demo_mark, file.read())


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    for option in ("--bin", "--cmake", "--makensis", "--script", "--build-script", "--settings", "--loader"):
        parser.add_argument(option, required=True)
    ARGUMENTS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest])
