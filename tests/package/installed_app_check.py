#!/usr/bin/python3
"""The installed app, started as a user starts it: through /usr/bin/quillon, under WebDriver on a
virtual display, with fresh user folders.

usage: installed_app_check.py no-agent|simulator
(inside xvfb-run -a and a private D-Bus session with a keyring; package_test.py sets both up)

no-agent:  the package holds nothing in the agent's place, so a start is answered with the
           missing-agent text, which the page shows, and no agent runs.
simulator: the agent simulator sits in the agent's place beside the real program file, so a
           start runs it from there, though the app was started through the link in /usr/bin.
"""

import json
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "window-driver"))
from window_driver import TITLE, UserFolders, WebDriverSession, pid_ended, wait_until  # noqa: E402

LAUNCHER = "/usr/bin/quillon"
AGENT_PLACE = "/usr/lib/vediz/ferrule"
NO_AGENT_TEXT = "no bundled provider binary configured for this platform"
BANNER = "const b = document.querySelector('.error-banner'); return b ? b.innerText : ''"
MODE = sys.argv.pop(1)


class InstalledApp(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folders = UserFolders(prefix="vediz-package-")
        cls.session = WebDriverSession(LAUNCHER, cls.folders.env)
        wait_until(lambda: cls.session.run("return document.readyState") == "complete")

    @classmethod
    def tearDownClass(cls):
        cls.session.close()
        # The test's user folders are the user's data, which no package removal touches.
        cls.folders.remove()

    def setUp(self):
        self.agent_pid = None

    def tearDown(self):
        if self.agent_pid is not None and not pid_ended(self.agent_pid):
            control = self.session.invoke("provider_default_paths")["value"]["supervisorControlPath"]
            with open(control, "w", encoding="utf-8") as file:
                json.dump({"command": "stop", "reason": "gui_stop"}, file)
            if not wait_until(lambda: pid_ended(self.agent_pid), timeout=15):
                os.kill(self.agent_pid, 9)

    def press_start(self):
        self.assertTrue(wait_until(lambda: self.session.run("return !!document.getElementById('provider-api-key')")),
                        "the provider form never showed its API key field")
        self.assertEqual(self.session.run("return document.title"), TITLE)
        self.assertTrue(self.session.fill("#provider-api-key", "vdz-package-test-0123456789"))
        self.assertTrue(wait_until(lambda: self.session.click_button("启动"), timeout=30), "启动 never became clickable")

    @unittest.skipUnless(MODE == "no-agent", "the package carries an agent")
    def test_a_start_without_an_agent_shows_the_missing_agent_text(self):
        self.assertFalse(os.path.lexists(AGENT_PLACE))
        self.press_start()
        self.assertTrue(wait_until(lambda: NO_AGENT_TEXT in self.session.run(BANNER), timeout=60),
                        f"the page showed {self.session.run(BANNER)!r}")
        snapshot = self.session.snapshot()
        self.assertIsNone(snapshot["pid"])
        self.assertNotIn(snapshot["status"], ("running", "starting", "stopping"))

    @unittest.skipUnless(MODE == "simulator", "the package carries no agent")
    def test_a_start_runs_the_agent_beside_the_real_program_file(self):
        self.press_start()
        self.assertTrue(wait_until(lambda: self.session.snapshot()["pid"] is not None, timeout=60),
                        f"no agent started; the page showed {self.session.run(BANNER)!r}")
        self.agent_pid = self.session.snapshot()["pid"]
        self.assertEqual(os.readlink(f"/proc/{self.agent_pid}/exe"), AGENT_PLACE)
        # The app itself runs from its real file, though it was started through the link.
        app_pids = self.session.app_pids()
        self.assertEqual({os.readlink(f"/proc/{pid}/exe") for pid in app_pids}, {"/usr/lib/vediz/quillon"})


if __name__ == "__main__":
    if MODE not in ("no-agent", "simulator"):
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    unittest.main(verbosity=2)
