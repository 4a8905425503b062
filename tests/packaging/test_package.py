"""The Debian package as a user's machine sees it: its file name, control fields and contents,
what lintian, desktop-file-validate and appstreamcli say of it, and the unpacked program loading
the demo workspace's dashboard.

Environment (set by CTest): VELVIX_DEB (the package file), VELVIX_DEB_VERSION (its version),
VELVIX_SOURCE_DIR (the repository, for the demo server).
"""

import gzip
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import harness  # noqa: E402  (the end-to-end tests' harness, shared)

DEB = os.environ.get("VELVIX_DEB", "")
VERSION = os.environ.get("VELVIX_DEB_VERSION", "")
APP_ID = "ai.korvane.velvix"
ICON_SIZES = (16, 24, 32, 48, 64, 128, 256, 512)
DOC = "usr/share/doc/velvix-desktop"

# Every entry of the package: (mode, path); all owned by root/root.
EXPECTED_FILES = {
    ("-rwxr-xr-x", "usr/bin/velvix-desktop"),
    ("-rw-r--r--", f"usr/share/applications/{APP_ID}.desktop"),
    ("-rw-r--r--", f"usr/share/metainfo/{APP_ID}.metainfo.xml"),
    ("-rw-r--r--", f"{DOC}/copyright"),
    ("-rw-r--r--", f"{DOC}/changelog.Debian.gz"),
    ("-rw-r--r--", "usr/share/man/man1/velvix-desktop.1.gz"),
    ("-rw-r--r--", f"usr/share/icons/hicolor/scalable/apps/{APP_ID}.svg"),
} | {("-rw-r--r--", f"usr/share/icons/hicolor/{n}x{n}/apps/{APP_ID}.png") for n in ICON_SIZES}


def parent_dirs(paths):
    dirs = {""}
    for p in paths:
        parts = p.split("/")[:-1]
        dirs |= {"/".join(parts[:i]) for i in range(1, len(parts) + 1)}
    return dirs


EXPECTED_CONTENTS = {(mode, "root/root", p) for mode, p in EXPECTED_FILES} | {
    ("drwxr-xr-x", "root/root", d) for d in parent_dirs(p for _, p in EXPECTED_FILES)}


def run(*args, **kwargs):
    return subprocess.run(list(args), capture_output=True, text=True, **kwargs)


def arch():
    return run("dpkg", "--print-architecture").stdout.strip()


def desktop_entry(path):
    """The [Desktop Entry] group of a desktop file as a dict."""
    entry, group = {}, None
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("["):
                group = line
            elif group == "[Desktop Entry]" and "=" in line and not line.startswith("#"):
                k, v = line.split("=", 1)
                entry[k] = v
    return entry


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        raise AssertionError(f"{path} is no PNG")
    return struct.unpack(">II", head[16:24])


class Unpacked(unittest.TestCase):
    """Each test gets the package unpacked into a temporary root of its own."""

    def setUp(self):
        if not DEB or not os.path.isfile(DEB):
            self.fail(f"no package at VELVIX_DEB={DEB!r}: build the `package` target")
        self.root = tempfile.mkdtemp(prefix="velvix-deb-")
        self.addCleanup(shutil.rmtree, self.root, True)
        r = run("dpkg-deb", "-x", DEB, self.root)
        self.assertEqual(r.returncode, 0, r.stderr)

    def path(self, relative):
        return os.path.join(self.root, relative)


class Package(Unpacked):
    def test_file_name_and_control_fields(self):
        self.assertEqual(os.path.basename(DEB), f"velvix-desktop_{VERSION}_{arch()}.deb")
        fields = {}
        for name in ("Package", "Version", "Architecture", "Maintainer", "Depends", "Recommends", "Installed-Size",
                     "Description"):
            r = run("dpkg-deb", "-f", DEB, name)
            self.assertEqual(r.returncode, 0, r.stderr)
            fields[name] = r.stdout.strip()
        self.assertEqual(fields["Package"], "velvix-desktop")
        self.assertEqual(fields["Version"], VERSION)
        self.assertEqual(fields["Architecture"], arch())
        self.assertRegex(fields["Maintainer"], r"^[^<>]+ <[^<>@\s]+@[^<>@\s]+>$")
        self.assertTrue(fields["Description"].startswith("desktop home for the Velvix AI workspace\n"))
        # Computed from the program's libraries: the engine, the toolkit and the C library are
        # there with versions, and nothing of the build's own (-dev packages) slipped in.
        depends = [d.strip() for d in fields["Depends"].split(",")]
        names = {re.match(r"[a-z0-9.+-]+", d).group(0) for d in depends}
        self.assertLessEqual({"libc6", "libgtk-3-0", "libwebkit2gtk-4.1-0", "libglib2.0-0"}, names)
        # libarchive is loaded on first use, out of dpkg-shlibdeps' sight: the packaging adds it.
        self.assertTrue(any(re.fullmatch(r"libarchive13\S* \(>= [0-9.]+\)", d) for d in depends), depends)
        self.assertFalse([n for n in names if n.endswith("-dev")])
        self.assertTrue(any(re.fullmatch(r"libc6 \(>= [0-9.]+\)", d) for d in depends), depends)
        # What pages expect of a browser: H.264, AAC and MP3, microphone input, a spelling dictionary.
        recommends = [d.strip() for d in fields["Recommends"].split(",")]
        self.assertLessEqual({"gstreamer1.0-libav", "gstreamer1.0-plugins-good", "gstreamer1.0-plugins-bad",
                              "gstreamer1.0-pulseaudio", "hunspell-en-us | hunspell-dictionary"}, set(recommends))
        # Installed-Size in KiB: close to what the unpacked files take.
        total = sum(os.path.getsize(os.path.join(d, f)) for d, _, fs in os.walk(self.root) for f in fs)
        self.assertAlmostEqual(int(fields["Installed-Size"]), total / 1024, delta=total / 1024 * 0.05 + 64)

    def test_contents_are_the_expected_set(self):
        r = run("dpkg-deb", "-c", DEB)
        self.assertEqual(r.returncode, 0, r.stderr)
        contents = set()
        for line in r.stdout.splitlines():
            mode, owner, _size, _date, _time, path = line.split(None, 5)
            contents.add((mode, owner, path.removeprefix("./").rstrip("/")))
        self.assertEqual(contents - EXPECTED_CONTENTS, set(), "unexpected entries")
        self.assertEqual(EXPECTED_CONTENTS - contents, set(), "missing entries")

    def test_lintian_reports_no_errors(self):
        r = run("lintian", "--fail-on", "error", "--display-level", ">=warning", DEB)
        print(r.stdout, r.stderr, sep="", file=sys.stderr)
        tags = [l for l in r.stdout.splitlines() if re.match(r"[EWIPX]: ", l)]
        self.assertEqual([t for t in tags if t.startswith("E: ")], [])
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)

    def test_desktop_entry_is_valid_and_names_what_the_package_holds(self):
        path = self.path(f"usr/share/applications/{APP_ID}.desktop")
        r = run("desktop-file-validate", path)
        self.assertEqual((r.returncode, r.stdout + r.stderr), (0, ""))
        entry = desktop_entry(path)
        self.assertEqual(entry["Type"], "Application")
        self.assertEqual(entry["Name"], "Velvix")
        self.assertTrue(entry["Comment"])
        self.assertTrue(entry["Categories"].endswith(";"))
        self.assertEqual(entry["Exec"], "velvix-desktop")
        self.assertTrue(os.access(self.path("usr/bin/" + entry["Exec"]), os.X_OK))
        self.assertEqual(entry["Icon"], APP_ID)
        self.assertEqual(entry["StartupWMClass"], APP_ID)
        self.assertTrue(os.path.isfile(self.path(f"usr/share/icons/hicolor/48x48/apps/{entry['Icon']}.png")))

    def test_appstream_metadata_is_valid_and_matches_the_package(self):
        path = self.path(f"usr/share/metainfo/{APP_ID}.metainfo.xml")
        # --no-net: the build machine has no network, so the web addresses are not fetched.
        r = run("appstreamcli", "validate", "--no-net", "--pedantic", "--explain", path)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        component = ET.parse(path).getroot()
        self.assertEqual(component.get("type"), "desktop-application")
        self.assertEqual(component.findtext("id"), APP_ID)
        self.assertEqual(component.findtext("name"), "Velvix")
        self.assertEqual(component.findtext("launchable"), f"{APP_ID}.desktop")
        self.assertEqual(component.findtext("provides/binary"), "velvix-desktop")
        newest = component.find("releases/release")
        self.assertEqual(newest.get("version"), VERSION.split("-")[0], "the newest <release> is this version")

    def test_icons_are_drawn_at_the_sizes_their_folders_name(self):
        for n in ICON_SIZES:
            with self.subTest(size=n):
                self.assertEqual(png_size(self.path(f"usr/share/icons/hicolor/{n}x{n}/apps/{APP_ID}.png")), (n, n))
        svg = ET.parse(self.path(f"usr/share/icons/hicolor/scalable/apps/{APP_ID}.svg")).getroot()
        self.assertEqual(svg.tag, "{http://www.w3.org/2000/svg}svg")
        self.assertEqual(svg.get("viewBox"), "0 0 512 512")
        self.assertTrue(list(svg.iter("{http://www.w3.org/2000/svg}path")))

    def test_documents(self):
        with open(self.path(f"{DOC}/copyright"), encoding="utf-8") as f:
            copyright_text = f.read()
        self.assertTrue(copyright_text.startswith(
            "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"))
        self.assertRegex(copyright_text, r"\nFiles: \*\nCopyright: .+\nLicense: \S+\n")
        for name in (f"{DOC}/changelog.Debian.gz", "usr/share/man/man1/velvix-desktop.1.gz"):
            with self.subTest(name=name):
                with open(self.path(name), "rb") as f:
                    head = f.read(10)
                # gzip -9n: best compression, and neither the file's name nor a time stamp inside.
                self.assertEqual(head[:3], b"\x1f\x8b\x08")
                self.assertEqual(head[3] & 0x08, 0, "no file name")
                self.assertEqual(head[4:8], b"\0\0\0\0", "no time stamp")
        with gzip.open(self.path(f"{DOC}/changelog.Debian.gz"), "rt", encoding="utf-8") as f:
            first = f.readline()
        self.assertRegex(first, r"^velvix-desktop \(" + re.escape(VERSION) + r"\) \S+; urgency=\w+$")
        r = run("man", "--warnings", "-l", self.path("usr/share/man/man1/velvix-desktop.1.gz"),
                env={**os.environ, "MANWIDTH": "80"})
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        self.assertIn("velvix-desktop - desktop home for the Velvix AI workspace", r.stdout)

    def test_program_is_stripped_and_marked_as_installed_from_a_debian_package(self):
        with open(self.path("usr/bin/velvix-desktop"), "rb") as f:
            image = f.read()
        self.assertEqual(image.count(b"VELVIX_BUNDLE_TYPE="), 1)
        self.assertEqual(image.count(b"VELVIX_BUNDLE_TYPE=deb\0"), 1)
        sections = run("readelf", "-S", "-W", self.path("usr/bin/velvix-desktop")).stdout
        self.assertNotIn(".symtab", sections)
        self.assertNotIn(".comment", sections)
        dynamic = run("readelf", "-d", self.path("usr/bin/velvix-desktop")).stdout
        self.assertNotRegex(dynamic, r"\((RPATH|RUNPATH)\)", "no search path into the build tree")


class UnpackedProgram(Unpacked):
    """The program from the package, under Xvfb against the demo workspace."""

    def setUp(self):
        super().setUp()
        harness.BIN = self.path("usr/bin/velvix-desktop")
        self.server = harness.DemoServer()
        self.addCleanup(self.server.stop)

    def start(self):
        program = harness.Program()
        self.addCleanup(program.stop)
        return program

    def test_unpacked_program_loads_the_dashboard(self):
        program = self.start()
        harness.wait_for(lambda: self.server.loads_of("dashboard"), 60, "dashboard load report")
        self.assertEqual(os.path.realpath(f"/proc/{program.proc.pid}/exe"), os.path.realpath(harness.BIN))
        self.assertEqual(len(program.windows("Velvix")), 1)
        for line in program.lines():
            self.assertTrue(line.startswith("[velvix-desktop] "), line)

    def test_window_class_is_the_desktop_entry_startup_class(self):
        # Docks and task switchers group the windows under the desktop entry whose StartupWMClass
        # is the window's WM_CLASS.
        program = self.start()
        window = program.window("Velvix")
        wm_class = run("xprop", "-id", str(window), "WM_CLASS").stdout
        names = re.findall(r'"([^"]*)"', wm_class)
        entry = desktop_entry(self.path(f"usr/share/applications/{APP_ID}.desktop"))
        self.assertIn(entry["StartupWMClass"], names, wm_class)


if __name__ == "__main__":
    unittest.main()
