#!/usr/bin/python3
"""The server's Debian packages from an already-configured build: built, checked by lintian as the
desktop package is, their fields and files read, then installed with apt into a throw-away
Debian 12 root (the image build's cached minbase root), where the maintainer scripts make the
system user and enable the unit, the installed server answers --help, one package replaces the
other, and a purge leaves the user (Debian's policy) but nothing else.

usage: server_package_test.py <build folder>   (as root, e.g. build/server; needs the network
                                                 to Debian's archive, or its cached packages)
"""

import glob
import os
import subprocess
import sys
import tempfile
import unittest

REPOSITORY = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
BUILD = os.path.abspath(sys.argv.pop(1))
CACHE = os.environ.get("VEDIZ_IMAGE_CACHE", "/var/cache/vediz-image")
PACKAGES = {"quillon-server": "linux-server-package", "quillon-server-demo": "linux-server-demo-package"}
DESKTOP = ("gtk", "webkit", "appindicator", "libx11")


def run(command, check=True, **options):
    print("$ " + " ".join(command), flush=True)
    done = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, text=True, **options)
    print(done.stdout + done.stderr, end="", flush=True)
    if check and done.returncode != 0:
        raise AssertionError(f"{command[0]} ended with {done.returncode}")
    return done


def build_package(name):
    for old in glob.glob(os.path.join(BUILD, "package", f"{name}_*.deb")):
        os.remove(old)
    run(["cmake", "--build", BUILD, "--target", PACKAGES[name]])
    found = glob.glob(os.path.join(BUILD, "package", f"{name}_*.deb"))
    assert len(found) == 1, found
    return found[0]


def field(deb, name):
    return run(["dpkg-deb", "--field", deb, name], check=False).stdout.strip()


def contents(deb):
    """path -> link target (or None) for every file and link of the package."""
    listing = run(["dpkg-deb", "--contents", deb]).stdout.splitlines()
    entries = {}
    for line in listing:
        if line.startswith("d"):
            continue
        parts = line.split()
        entries[parts[5].lstrip(".")] = parts[7] if line.startswith("l") else None
    return entries


DEBS = {}


def setUpModule():
    """Both packages, built once for every test."""
    DEBS.update({name: build_package(name) for name in PACKAGES})


class ThrowAwayRoot:
    """A Debian 12 minbase root from the image build's cache, with apt run inside it in a mount
    namespace of its own (so its mounts end with each command)."""

    def __init__(self):
        tarball = run([os.path.join(REPOSITORY, "scripts", "build-server-image"), "--base-only"]).stdout.strip()
        self.path = tempfile.mkdtemp(prefix="vediz-package-root-")
        run(["tar", "--numeric-owner", "-C", self.path, "-xf", tarball])

    def run(self, *command, check=True):
        script = ('mount -t proc proc "$1/proc" && mount --bind "$2" "$1/var/cache/apt/archives" && '
                  'cp /etc/resolv.conf "$1/etc/resolv.conf" && root=$1 && shift 2 && '
                  'exec chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C.UTF-8 '
                  'DEBIAN_FRONTEND=noninteractive "$@"')
        os.makedirs(os.path.join(CACHE, "archives", "partial"), exist_ok=True)
        return run(["unshare", "--mount", "--propagation", "private", "/bin/sh", "-ec", script, "in-root",
                    self.path, os.path.join(CACHE, "archives"), *command], check=check)

    def apt(self, *arguments):
        return self.run("apt-get", "-qq", "-o", "APT::Sandbox::User=root", "-o", "Dpkg::Use-Pty=0", *arguments)

    def install(self, deb):
        target = os.path.join(self.path, "tmp", os.path.basename(deb))
        subprocess.run(["cp", deb, target], check=True)
        self.apt("install", "-y", "--no-install-recommends", "/tmp/" + os.path.basename(deb))

    def exists(self, path):
        return os.path.lexists(self.path + path)

    def passwd(self, name):
        done = self.run("getent", "passwd", name, check=False)
        return done.stdout.strip().split(":") if done.returncode == 0 else None

    def close(self):
        subprocess.run(["rm", "-rf", "--one-file-system", self.path], check=False)


class Packages(unittest.TestCase):
    debs = DEBS

    def test_lintian_finds_no_error(self):
        # As root lintian warns that it should not be; its tags still count. Errors fail the test,
        # the rest is printed (the README says why each one stays).
        for name, deb in self.debs.items():
            with self.subTest(name):
                done = run(["lintian", "--display-info", "--pedantic", "--fail-on", "error", deb], check=False)
                self.assertEqual(done.returncode, 0, done.stdout)

    def test_fields_need_no_desktop_and_the_two_packages_exclude_each_other(self):
        for name, deb in self.debs.items():
            with self.subTest(name):
                depends = field(deb, "Depends")
                self.assertIn("adduser", [entry.split()[0] for entry in depends.split(", ")])
                for library in DESKTOP:
                    self.assertNotIn(library, depends)
                other = next(other for other in PACKAGES if other != name)
                self.assertEqual(field(deb, "Conflicts"), other)
                self.assertEqual(field(deb, "Replaces"), other)
        self.assertIn("demonstration only", field(self.debs["quillon-server-demo"], "Description"))

    def test_the_layout_holds_the_server_its_unit_and_the_agent_slot(self):
        common = {"/usr/lib/quillon-server/quillon-server": None,
                  "/usr/bin/quillon-server": "../lib/quillon-server/quillon-server",
                  "/lib/systemd/system/quillon-server.service": None,
                  "/usr/share/man/man1/quillon-server.1.gz": None}
        for name, agent in (("quillon-server", False), ("quillon-server-demo", True)):
            with self.subTest(name):
                files = contents(self.debs[name])
                expected = dict(common, **{f"/usr/share/doc/{name}/copyright": None,
                                           f"/usr/share/doc/{name}/changelog.gz": None})
                if agent:
                    expected["/usr/lib/quillon-server/ferrule"] = None
                self.assertEqual(files, expected)
        with tempfile.TemporaryDirectory(prefix="vediz-server-package-") as folder:
            run(["dpkg-deb", "-x", self.debs["quillon-server"], folder])
            with open(os.path.join(folder, "lib", "systemd", "system", "quillon-server.service"),
                      encoding="utf-8") as unit:
                self.assertRegex(unit.read(), r"\nExecStart=/usr/bin/quillon-server ")


class Installed(unittest.TestCase):
    def test_install_replace_and_purge_in_a_throw_away_root(self):
        debs = DEBS
        root = ThrowAwayRoot()
        self.addCleanup(root.close)
        self.assertIsNone(root.passwd("vediz"))

        root.install(debs["quillon-server-demo"])
        user = root.passwd("vediz")
        self.assertIsNotNone(user, "the package makes its system user")
        _, _, uid, gid, _, home, shell = user
        self.assertLess(int(uid), 1000, "a system user")
        self.assertEqual(root.run("getent", "group", "vediz").stdout.split(":")[2], gid)
        self.assertEqual((home, shell), ("/var/lib/vediz", "/usr/sbin/nologin"))
        self.assertFalse(root.exists("/var/lib/vediz"), "systemd makes the state folder (StateDirectory=)")
        self.assertTrue(root.exists("/etc/systemd/system/multi-user.target.wants/quillon-server.service"),
                        "enabled, as debhelper does for a service")
        for library in DESKTOP:
            self.assertNotIn(library, root.run("dpkg-query", "-W", "-f", "${Package}\n").stdout)
        helped = root.run("/usr/bin/quillon-server", "--help")
        self.assertTrue(helped.stdout.startswith("usage: quillon-server"))
        self.assertTrue(root.exists("/usr/lib/quillon-server/ferrule"))

        # The real package replaces the demo (they conflict); the user it finds is kept.
        root.install(debs["quillon-server"])
        self.assertEqual(root.passwd("vediz"), user)
        self.assertFalse(root.exists("/usr/lib/quillon-server/ferrule"), "this build names no agent")
        demo = root.run("dpkg-query", "-W", "-f", "${db:Status-Status}", "quillon-server-demo", check=False)
        self.assertIn(demo.stdout.strip(), ("", "not-installed", "config-files"), "the demo is removed")

        root.apt("purge", "-y", "quillon-server")
        for path in ("/usr/bin/quillon-server", "/usr/lib/quillon-server", "/lib/systemd/system/quillon-server.service",
                     "/etc/systemd/system/multi-user.target.wants/quillon-server.service"):
            with self.subTest(path):
                self.assertFalse(root.exists(path), f"{path} is left after the purge")
        self.assertEqual(root.passwd("vediz"), user, "the purge leaves the system user")


if __name__ == "__main__":
    if os.geteuid() != 0:
        print("server_package_test.py installs into a root of its own with chroot: run it as root", file=sys.stderr)
        sys.exit(2)
    unittest.main(verbosity=2)
