# Finds a heightmap's companion files and the vomesh program, and runs the
# program into a temporary folder that is removed again whatever happens.
import os
import shutil
import stat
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

ADDON_DIR = os.path.dirname(os.path.abspath(__file__))


class ConversionError(Exception):
    """A failure to report for one level: the message names the file or
    carries vomesh's own line."""


def FindCompanion(heightmap, extensions, what):
    stem = os.path.splitext(heightmap)[0]
    for extension in extensions:
        for candidate in (stem + extension, stem + extension.upper()):
            if os.path.isfile(candidate):
                return candidate
    tried = ", ".join(os.path.basename(stem + e) for e in extensions)
    raise ConversionError("%s: no %s found beside it (tried %s)" % (os.path.basename(heightmap), what, tried))


def CompanionFiles(heightmap, bank="", texmap=""):
    """The bank and texture index map for a heightmap: the given ones (which
    vomesh checks itself), or those beside it with the same stem."""
    return (bank or FindCompanion(heightmap, BANK_EXTENSIONS, "texture bank"),
            texmap or FindCompanion(heightmap, TEXMAP_EXTENSIONS, "texture index map"))


def BundledProgram():
    if sys.platform.startswith("win"):
        return os.path.join(ADDON_DIR, "bin", "windows-x86_64", "vomesh.exe")
    if sys.platform.startswith("linux"):
        return os.path.join(ADDON_DIR, "bin", "linux-x86_64", "vomesh")
    return None


def FindProgram(preference_path=""):
    """The bundled program for this platform, else the one set in the
    preferences, else vomesh on PATH. Installing from a zip drops the run
    bit, so the bundled program gets it back here."""
    bundled = BundledProgram()
    if bundled and os.path.isfile(bundled):
        mode = os.stat(bundled).st_mode
        if not mode & stat.S_IXUSR:
            os.chmod(bundled, mode | stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH)
        return bundled
    if preference_path and os.path.isfile(preference_path):
        return preference_path
    on_path = shutil.which("vomesh")
    if on_path:
        return on_path
    raise ConversionError("the vomesh program was not found: not bundled, not set in the add-on's "
                          "preferences and not on PATH")


def ReportLine(stderr_text):
    lines = [line for line in stderr_text.splitlines() if line.strip()]
    return lines[0] if lines else "(no message on standard error)"


def ConvertToGlb(program, heightmap, bank, texmap):
    """Runs vomesh --glb on one level and returns the GLB's bytes."""
    with tempfile.TemporaryDirectory(prefix="vomesh-import-") as folder:
        glb = os.path.join(folder, "level.glb")
        try:
            # On Windows, without a console window flashing up for each run.
            run = subprocess.run([program, "--glb", glb, "--", heightmap, bank, texmap], cwd=folder,
                                 stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                 creationflags=getattr(subprocess, "CREATE_NO_WINDOW", 0))
        except OSError as error:
            raise ConversionError("cannot run %s: %s" % (program, error))
        stderr_text = run.stderr.decode("utf-8", "replace")
        if run.returncode != 0:
            if run.returncode in (EXIT_USAGE, EXIT_FATAL):
                raise ConversionError("%s: %s" % (os.path.basename(heightmap), ReportLine(stderr_text)))
            raise ConversionError("%s: vomesh ended with status %d: %s" %
                                  (os.path.basename(heightmap), run.returncode, ReportLine(stderr_text)))
        with open(glb, "rb") as file:
            return file.read()
