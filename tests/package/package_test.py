#!/usr/bin/python3
"""The Debian package from an already-built tree: built, checked by Debian's own checkers,
installed with apt, its app started through /usr/bin/quillon, then removed and purged, after
which nothing of it may be left. Needs root (it installs into the machine) and no stdin.

usage: package_test.py <build folder> [--demo]   (e.g. build/ci; after ninja quillon ferrule)

Without --demo it tests the package vediz, which must carry no agent (a build without
VEDIZ_AGENT_EXECUTABLE). With --demo it then does the same with vediz-demo, whose agent
simulator must start from beside the real program file.
"""

import glob
import os
import subprocess
import sys
import tempfile

REPOSITORY = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
KEYRING_SESSION = os.path.join(REPOSITORY, "tests", "secret_store", "run_in_keyring_session.sh")
APP_CHECK = os.path.join(REPOSITORY, "tests", "package", "installed_app_check.py")
DESKTOP_ENTRY = "/usr/share/applications/com.brindle.vediz.desktop"
METAINFO = "/usr/share/metainfo/com.brindle.vediz.metainfo.xml"
PACKAGES = ("vediz", "vediz-demo")
ENV = dict(os.environ, DEBIAN_FRONTEND="noninteractive", LC_ALL="C.UTF-8")


class PackageTestFailed(Exception):
    pass


def run(command, check=True, env=ENV, **options):
    """Runs a command with its output in the log; returns the completed process."""
    print("$ " + " ".join(command), flush=True)
    done = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          text=True, env=env, **options)
    print(done.stdout, end="" if done.stdout.endswith("\n") or not done.stdout else "\n", flush=True)
    if check and done.returncode != 0:
        raise PackageTestFailed(f"{command[0]} ended with {done.returncode}")
    return done


def installed(package):
    status = subprocess.run(["dpkg-query", "-W", "-f", "${db:Status-Status}", package], capture_output=True,
                            text=True)
    return status.returncode == 0 and status.stdout.strip() not in ("", "not-installed")


def owners(path):
    found = subprocess.run(["dpkg-query", "-S", path], capture_output=True, text=True)
    return set() if found.returncode else {name.strip() for line in found.stdout.splitlines()
                                           for name in line.rsplit(":", 1)[0].split(",")}


def build_package(build_dir, target, name):
    for old in glob.glob(os.path.join(build_dir, "package", f"{name}_*_*.deb")):
        os.remove(old)
    run(["cmake", "--build", build_dir, "--target", target])
    found = glob.glob(os.path.join(build_dir, "package", f"{name}_*_*.deb"))
    if len(found) != 1:
        raise PackageTestFailed(f"expected one {name} package in {build_dir}/package, found {found}")
    return found[0]


def package_files(deb):
    """The paths of the package's files and links (not its folders), as ./usr/..."""
    listing = subprocess.run(["dpkg-deb", "--contents", deb], capture_output=True, text=True,
                             check=True).stdout.splitlines()
    return {line.split()[5] for line in listing if not line.startswith("d")}


def check_plain_install_matches(build_dir, deb):
    """A plain `cmake --install` must install exactly the user package's files: the demo's
    simulator in the agent's place, or anything the package lacks, would be a fault."""
    with tempfile.TemporaryDirectory(prefix="vediz-install-") as root:
        run(["cmake", "--install", build_dir, "--prefix", "/usr"], env=dict(ENV, DESTDIR=root))
        installed_files = {"./" + os.path.relpath(os.path.join(folder, name), root)
                           for folder, folders, files in os.walk(root) for name in files + folders
                           if not os.path.isdir(os.path.join(folder, name))
                           or os.path.islink(os.path.join(folder, name))}
    if installed_files != package_files(deb):
        raise PackageTestFailed(f"cmake --install and {deb} differ: {sorted(installed_files ^ package_files(deb))}")


def check_package(deb, has_agent):
    run(["dpkg-deb", "--info", deb])
    run(["dpkg-deb", "--contents", deb])
    if ("./usr/lib/vediz/ferrule" in package_files(deb)) != has_agent:
        raise PackageTestFailed("the agent's place is " + ("empty" if has_agent else "taken") + f" in {deb}")
    # As root, lintian warns that it should not be; its tags still count. Errors fail the test,
    # warnings and the rest are only printed (the README says why each one stays).
    lintian = run(["lintian", "--display-info", "--pedantic", "--fail-on", "error", deb], check=False)
    if lintian.returncode != 0:
        raise PackageTestFailed("lintian reported errors")


def check_nothing_installed():
    for package in PACKAGES:
        if installed(package):
            raise PackageTestFailed(f"{package} is installed already; this test installs and purges its own "
                                    f"(apt-get purge -y {package})")
    for path in ("/usr/bin/quillon", "/usr/lib/vediz", "/usr/share/doc/vediz", DESKTOP_ENTRY, METAINFO):
        if os.path.lexists(path):
            raise PackageTestFailed(f"{path} exists before the package is installed")


def install(deb, name):
    # apt resolves the dependencies dpkg-shlibdeps wrote.
    run(["apt-get", "-o", "Dpkg::Use-Pty=0", "install", "-y", "--no-install-recommends", os.path.abspath(deb)])
    if not installed(name):
        raise PackageTestFailed(f"{name} is not installed after apt-get install")
    return run(["dpkg", "-L", name]).stdout.split()


def png_size(path):
    with open(path, "rb") as image:
        header = image.read(24)
    if header[:8] != b"\x89PNG\r\n\x1a\n":
        raise PackageTestFailed(f"{path} is no PNG image")
    return int.from_bytes(header[16:20], "big"), int.from_bytes(header[20:24], "big")


def check_installed_files():
    run(["desktop-file-validate", DESKTOP_ENTRY])
    run(["appstreamcli", "validate", "--no-net", "--pedantic", METAINFO])
    link = os.readlink("/usr/bin/quillon")
    if os.path.isabs(link) or os.path.realpath("/usr/bin/quillon") != "/usr/lib/vediz/quillon":
        raise PackageTestFailed(f"/usr/bin/quillon should be a relative link to /usr/lib/vediz/quillon, not {link}")
    with open(DESKTOP_ENTRY, encoding="utf-8") as entry:
        keys = dict(line.rstrip("\n").split("=", 1) for line in entry if "=" in line)
    command = keys["Exec"].split()[0]
    if run(["sh", "-c", f"command -v {command}"]).stdout.strip() != "/usr/bin/quillon":
        raise PackageTestFailed(f"the desktop entry's Exec={keys['Exec']} does not start /usr/bin/quillon")
    if not os.path.isfile(f"/usr/share/icons/hicolor/scalable/apps/{keys['Icon']}.svg"):
        raise PackageTestFailed(f"the desktop entry's Icon={keys['Icon']} has no scalable icon in the hicolor theme")
    # Each drawn icon must be as large as its folder says, or the theme scales the wrong one.
    drawn = sorted(glob.glob(f"/usr/share/icons/hicolor/*x*/apps/{keys['Icon']}.png"))
    if not drawn:
        raise PackageTestFailed(f"the desktop entry's Icon={keys['Icon']} has no drawn icons in the hicolor theme")
    for path in drawn:
        folder = path.split("/")[5]
        print(f"icon {path}: {png_size(path)}", flush=True)
        if png_size(path) != tuple(int(side) for side in folder.split("x")):
            raise PackageTestFailed(f"{path} is {png_size(path)}, not {folder}")


def run_installed_app(mode):
    run([
        "sh", KEYRING_SESSION, "xvfb-run", "-a", "-s", "-screen 0 1600x1200x24",
        "/usr/bin/python3", APP_CHECK, mode,
    ], timeout=240)


def remove(name, listed):
    run(["apt-get", "-o", "Dpkg::Use-Pty=0", "remove", "-y", name])
    run(["dpkg", "--purge", name])
    if installed(name):
        raise PackageTestFailed(f"{name} is still installed after the purge")
    if run(["dpkg", "-s", name], check=False).returncode == 0:
        raise PackageTestFailed(f"dpkg still knows {name} after the purge")
    # A folder other packages own stays; everything else the package listed must be gone.
    left = [path for path in listed if os.path.lexists(path) and not (os.path.isdir(path) and owners(path))]
    if left:
        raise PackageTestFailed(f"left behind by {name}: {left}")


def purge_quietly():
    for package in PACKAGES:
        if installed(package):
            subprocess.run(["apt-get", "purge", "-y", package], stdin=subprocess.DEVNULL, env=ENV, check=False)


def test_package(build_dir, target, name, has_agent, mode):
    print(f"\n--- {name}: build and check", flush=True)
    deb = build_package(build_dir, target, name)
    check_package(deb, has_agent)
    if name == "vediz":
        check_plain_install_matches(build_dir, deb)
    print(f"\n--- {name}: install", flush=True)
    check_nothing_installed()
    try:
        listed = install(deb, name)
        check_installed_files()
        print(f"\n--- {name}: the installed app through /usr/bin/quillon", flush=True)
        run_installed_app(mode)
        print(f"\n--- {name}: remove and purge", flush=True)
        remove(name, listed)
    finally:
        purge_quietly()


def main(build_dir, demo):
    if os.geteuid() != 0:
        print("package_test.py installs packages: run it as root", file=sys.stderr)
        return 2
    try:
        test_package(build_dir, "linux-package", "vediz", False, "no-agent")
        if demo:
            test_package(build_dir, "linux-demo-package", "vediz-demo", True, "simulator")
    except (PackageTestFailed, subprocess.TimeoutExpired, OSError, KeyError) as error:
        print(f"package test failed: {error}", file=sys.stderr)
        return 1
    print("package test passed", flush=True)
    return 0


if __name__ == "__main__":
    arguments = sys.argv[1:]
    demo = "--demo" in arguments
    arguments = [a for a in arguments if a != "--demo"]
    if len(arguments) != 1:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    sys.exit(main(os.path.abspath(arguments[0]), demo))
