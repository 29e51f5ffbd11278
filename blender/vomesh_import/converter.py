# Finds a heightmap's companion files and the vomesh program, checks that the
# level fits in the memory available, and runs the program into a temporary
# folder that is removed again whatever happens. Knows nothing of Blender,
# so it can be used and tested outside it.
import filecmp
import mmap
import os
import shutil
import stat
import struct
import subprocess
import sys
import tempfile

# The extensions tried beside a heightmap, in this order, for the texture
# bank and the texture index map (lower case first, then upper case).
BANK_EXTENSIONS = (".bank", ".text")
TEXMAP_EXTENSIONS = (".texmap", ".tex")

# vomesh's exit statuses for a refused command line and a failed conversion.
EXIT_USAGE = 2
EXIT_FATAL = 217

# The heightmap's header: 40 bytes, the width and height in cells as 16-bit
# little-endian numbers at 36 and 38.
HEADER_SIZE = 40
HEADER_SIZE_AT = 36

# Memory that importing a level takes beyond what Blender held before, per
# cell: Blender's mesh and its evaluated copy (25 vertices, 56 edges, 32
# triangles a cell) and the add-on's arrays while it builds them, measured
# at its peak with bench/blender/memory_steps.py, with some room.
BYTES_PER_CELL = 8 * 1024

# Set to a number of megabytes, the memory taken as available instead of
# the machine's figure: lets the tests give a small budget.
MEMORY_SETTING = "VOMESH_IMPORT_AVAILABLE_MB"

ADDON_DIR = os.path.dirname(os.path.abspath(__file__))


class ConversionError(Exception):
    """A failure to report for one level: the message names the file or
    carries vomesh's own line."""


def find_companion(heightmap, extensions, what):
    stem = os.path.splitext(heightmap)[0]
    for extension in extensions:
        for candidate in (stem + extension, stem + extension.upper()):
            if os.path.isfile(candidate):
                return candidate
    tried = ", ".join(os.path.basename(stem + e) for e in extensions)
    raise ConversionError("%s: no %s found beside it (tried %s)" % (os.path.basename(heightmap), what, tried))


def companion_files(heightmap, bank="", texmap=""):
    """The bank and texture index map for a heightmap: the given ones (which
    vomesh checks itself), or those beside it with the same stem."""
    return (bank or find_companion(heightmap, BANK_EXTENSIONS, "texture bank"),
            texmap or find_companion(heightmap, TEXMAP_EXTENSIONS, "texture index map"))


def bundled_program():
    if sys.platform.startswith("win"):
        return os.path.join(ADDON_DIR, "bin", "windows-x86_64", "vomesh.exe")
    if sys.platform.startswith("linux"):
        return os.path.join(ADDON_DIR, "bin", "linux-x86_64", "vomesh")
    return None


def _is_runnable(path):
    return sys.platform.startswith("win") or bool(os.stat(path).st_mode & stat.S_IXUSR)


def _make_runnable(path):
    """Gives a program its run bits; False when its folder does not let it."""
    if _is_runnable(path):
        return True
    try:
        os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH)
    except OSError:
        return False
    return _is_runnable(path)


def _runnable_copy(program, folder):
    """A runnable copy of the program in a folder of the user's; None when
    that cannot be made either."""
    copy = os.path.join(folder, os.path.basename(program))
    try:
        os.makedirs(folder, exist_ok=True)
        if not (os.path.isfile(copy) and filecmp.cmp(program, copy, shallow=False)):
            staged = copy + ".partial"
            shutil.copyfile(program, staged)
            os.replace(staged, copy)
    except OSError:
        return None
    return copy if _make_runnable(copy) else None


def find_program(preference_path="", user_folder=None):
    """The program to run and a note for the user, or None: the bundled
    program for this platform, else the one set in the preferences, else
    vomesh on PATH. Installing from a zip drops the run bit, so the bundled
    program gets it back here; where its folder does not allow that, it is
    copied into user_folder (the extension's own folder, when Blender gives
    one) and run from there."""
    note = None
    bundled = bundled_program()
    if bundled and os.path.isfile(bundled):
        if _make_runnable(bundled):
            return bundled, None
        if user_folder:
            copy = _runnable_copy(bundled, user_folder)
            if copy:
                return copy, "the bundled vomesh cannot be made runnable where it is; running a copy at " + copy
        note = "the bundled vomesh at %s cannot be made runnable" % bundled
    if preference_path and os.path.isfile(preference_path):
        found = preference_path
    else:
        found = shutil.which("vomesh")
    if not found:
        raise ConversionError((note + ", and" if note else "the vomesh program was not found:") +
                              " no program is set in the add-on's preferences or on PATH")
    return found, (note + "; using " + found) if note else None


def level_cells(heightmap):
    """The level's width and height in cells from its heightmap's header, or
    None when the file is too short to hold one (vomesh reports that)."""
    with open(heightmap, "rb") as file:
        header = file.read(HEADER_SIZE)
    if len(header) < HEADER_SIZE:
        return None
    return struct.unpack_from("<HH", header, HEADER_SIZE_AT)


def available_memory():
    """The memory in bytes that a new allocation can take without pushing
    other data out, or None where this platform does not say."""
    setting = os.environ.get(MEMORY_SETTING)
    if setting:
        return int(float(setting) * 1024 * 1024)
    if sys.platform.startswith("win"):
        return _available_memory_windows()
    figures = []
    if os.path.isfile("/proc/meminfo"):
        with open("/proc/meminfo") as meminfo:
            for line in meminfo:
                if line.startswith("MemAvailable:"):
                    figures.append(int(line.split()[1]) * 1024)
    # A memory limit of the process's control group (cgroup v2) counts too.
    limit, current = "/sys/fs/cgroup/memory.max", "/sys/fs/cgroup/memory.current"
    if os.path.isfile(limit) and os.path.isfile(current):
        with open(limit) as file:
            maximum = file.read().strip()
        if maximum.isdigit():
            with open(current) as file:
                figures.append(max(int(maximum) - int(file.read().strip()), 0))
    return min(figures) if figures else None


def _available_memory_windows():
    import ctypes

    class MemoryStatus(ctypes.Structure):
        _fields_ = [("length", ctypes.c_ulong), ("memory_load", ctypes.c_ulong),
                    ("total_physical", ctypes.c_ulonglong), ("available_physical", ctypes.c_ulonglong),
                    ("total_page_file", ctypes.c_ulonglong), ("available_page_file", ctypes.c_ulonglong),
                    ("total_virtual", ctypes.c_ulonglong), ("available_virtual", ctypes.c_ulonglong),
                    ("available_extended_virtual", ctypes.c_ulonglong)]

    status = MemoryStatus()
    status.length = ctypes.sizeof(MemoryStatus)
    if not ctypes.windll.kernel32.GlobalMemoryStatusEx(ctypes.byref(status)):
        return None
    return status.available_physical


def check_level_size(heightmap):
    """Refuses a level of no cells, and one whose import would need more
    memory than is available, before anything is converted."""
    cells = level_cells(heightmap)
    if cells is None:
        return
    width, height = cells
    name = os.path.basename(heightmap)
    if width * height == 0:
        raise ConversionError("%s: the level has no cells (%d x %d)" % (name, width, height))
    needed, available = width * height * BYTES_PER_CELL, available_memory()
    if available is not None and needed > available:
        raise ConversionError(
            "%s: a level of %d x %d cells needs about %d MB of memory to import, but %d MB are available; "
            "convert it with the vomesh command line instead, or import it where more memory is free"
            % (name, width, height, needed // 2**20, available // 2**20))


def report_line(stderr_text):
    lines = [line for line in stderr_text.splitlines() if line.strip()]
    return lines[0] if lines else "(no message on standard error)"


class Conversion:
    """vomesh --glb on one level, into a temporary folder of its own. The
    program starts at once, so the caller can do other work while it runs;
    read() waits for it. Used as a context manager: at its end the folder
    is removed, and a run still going (the caller failed first) is ended."""

    def __init__(self, program, heightmap, bank, texmap):
        self.heightmap = heightmap
        self._folder = tempfile.TemporaryDirectory(prefix="vomesh-import-")
        self._glb = os.path.join(self._folder.name, "level.glb")
        try:
            # On Windows, without a console window flashing up for each run.
            self._process = subprocess.Popen(
                [program, "--glb", self._glb, "--", heightmap, bank, texmap], cwd=self._folder.name,
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                creationflags=getattr(subprocess, "CREATE_NO_WINDOW", 0))
        except OSError as error:
            self._folder.cleanup()
            raise ConversionError("cannot run %s: %s" % (program, error))

    def __enter__(self):
        return self

    def __exit__(self, *failure):
        if self._process.returncode is None:  # read() did not wait for it
            self._process.kill()
            self._process.communicate()
        self._folder.cleanup()

    def read(self, read):
        """Waits for vomesh and returns read(the GLB's bytes). The bytes are
        the file mapped into memory where vomesh wrote it, not a copy, so
        read must copy what it keeps."""
        _, stderr = self._process.communicate()
        name = os.path.basename(self.heightmap)
        status = self._process.returncode
        if status != 0:
            line = report_line(stderr.decode("utf-8", "replace"))
            if status in (EXIT_USAGE, EXIT_FATAL):
                raise ConversionError("%s: %s" % (name, line))
            raise ConversionError("%s: vomesh ended with status %d: %s" % (name, status, line))
        with open(self._glb, "rb") as file:
            if os.fstat(file.fileno()).st_size == 0:
                return read(b"")  # nothing to map; the reader refuses it
            with mmap.mmap(file.fileno(), 0, access=mmap.ACCESS_READ) as mapped:
                try:
                    return read(mapped)
                except BaseException as error:
                    # The failure's traceback keeps read's views of the map
                    # alive, and a map with views cannot be closed (nor, on
                    # Windows, its file removed). Only the failure itself is
                    # reported, so it goes on without them.
                    failure = error.with_traceback(None)
                raise failure
