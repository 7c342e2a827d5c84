"""What /proc says about a program and the processes it spawned: their tree, their proportional
set size and when they started."""

import os
import time

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def _stat_fields(pid):
    """The fields of /proc/<pid>/stat after the command name (which may hold spaces)."""
    with open(f"/proc/{pid}/stat") as stat:
        return stat.read().rsplit(")", 1)[1].split()


def _cmdline(pid):
    with open(f"/proc/{pid}/cmdline", "rb") as cmdline:
        return cmdline.read().replace(b"\0", b" ").decode(errors="replace").strip()


def process_table():
    """{pid: (parent pid, command line)} of every live process."""
    table = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            table[int(entry)] = (int(_stat_fields(entry)[1]), _cmdline(entry))
        except (FileNotFoundError, ProcessLookupError, IndexError):
            continue
    return table


def process_family(root, marker=None):
    """`root` and all its descendants, plus any process whose command line holds `marker`
    (helpers that detach from the tree, such as Chromium's crash handler, still name the
    profile folder). {pid: command line}."""
    table = process_table()
    family = {pid: line for pid, (_, line) in table.items() if pid == root or (marker and marker in line)}
    grew = True
    while grew:
        grew = False
        for pid, (parent, line) in table.items():
            if parent in family and pid not in family:
                family[pid] = line
                grew = True
    return family


def pss_kib(pid):
    """Proportional set size in KiB, or None when the process is gone or unreadable."""
    try:
        with open(f"/proc/{pid}/smaps_rollup") as rollup:
            for line in rollup:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except (FileNotFoundError, ProcessLookupError, PermissionError):
        return None
    return None


# What a mapping is, by its file name: the groups the memory figures are split into.
MAPPING_GROUPS = (
    ("GL stack (Mesa, LLVM)", ("libLLVM", "/dri/", "libGL", "libEGL", "libglapi", "libgallium", "libgbm")),
    ("WebKit and JavaScriptCore", ("libwebkit2gtk", "libjavascriptcoregtk")),
    ("Chromium", ("/usr/lib/chromium/",)),
    ("speech synthesis (flite)", ("libflite",)),
    ("fonts", ("/fonts/",)),
    ("GTK, GDK, GLib, cairo, pango", ("libgtk-3", "libgdk", "libglib", "libgio", "libgobject", "libcairo", "libpango",
                                      "libharfbuzz", "libatk", "libat-spi")),
)


def pss_by_group(pid):
    """{group: Pss KiB} of the process's mappings, with "heap and anonymous" and "other
    libraries and files" for the rest; {} when the process is gone."""
    groups = {}
    name = None
    try:
        with open(f"/proc/{pid}/smaps") as smaps:
            for line in smaps:
                if line.startswith("Pss:"):
                    groups[name] = groups.get(name, 0) + int(line.split()[1])
                elif not line[0].isupper():
                    fields = line.split(maxsplit=5)
                    path = fields[5].strip() if len(fields) > 5 else ""
                    name = next((group for group, marks in MAPPING_GROUPS if any(m in path for m in marks)), None)
                    if name is None:
                        name = "heap and anonymous" if path in ("", "[heap]") or path.startswith("[anon") \
                            else "other libraries and files"
    except (FileNotFoundError, ProcessLookupError, PermissionError):
        return {}
    return groups


def cpu_seconds(pid):
    """User plus system CPU seconds the process has used so far; 0 once it is gone."""
    try:
        fields = _stat_fields(pid)
    except (FileNotFoundError, ProcessLookupError):
        return 0.0
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS


def family_cpu_seconds(root, seconds, marker=None):
    """CPU seconds that `root` and everything it spawned used over the next `seconds`; the family
    is read again at the end, so a process started meanwhile counts whole."""
    return families_cpu_seconds({"family": (root, marker)}, seconds)["family"]


def families_cpu_seconds(families, seconds):
    """The same for several families over the same `seconds`: {name: (root, marker)} in,
    {name: CPU seconds} out. A process in two families (a child of both roots) counts in each."""
    return {name: sum(kinds.values()) for name, kinds in families_cpu_by_kind(families, seconds).items()}


def families_cpu_by_kind(families, seconds):
    """The same, each family's CPU seconds split by the short name of its processes:
    {name: {short name: CPU seconds}}."""
    before = {name: {pid: cpu_seconds(pid) for pid in process_family(root, marker)}
              for name, (root, marker) in families.items()}
    time.sleep(seconds)
    used = {}
    for name, (root, marker) in families.items():
        kinds = used.setdefault(name, {})
        for pid, line in process_family(root, marker).items():
            kind = short_name(line)
            kinds[kind] = kinds.get(kind, 0.0) + cpu_seconds(pid) - before[name].get(pid, 0.0)
    return used


def started_at(pid):
    """Wall time (seconds since the epoch) the process started, to the kernel's clock tick.
    The start is kept in ticks since boot; the boot clock read now places it on the wall clock."""
    ticks = int(_stat_fields(pid)[19])
    since_start = time.clock_gettime(time.CLOCK_BOOTTIME) - ticks / CLOCK_TICKS
    return time.time() - since_start


def short_name(command_line):
    """The program's file name and, for Chromium's helpers, their --type."""
    words = command_line.split()
    if not words:
        return "?"
    name = os.path.basename(words[0])
    kind = next((w.split("=", 1)[1] for w in words if w.startswith("--type=")), None)
    return f"{name} ({kind})" if kind else name
