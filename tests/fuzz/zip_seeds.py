#!/usr/bin/env python3
"""Writes the hand-made seeds of the ZIP harness into corpus/zip/ (python3 tests/fuzz/zip_seeds.py).

Each archive has one hostile shape (the entry that must make extraction fail) or a shape that looks
hostile and is not (it must extract). Entries before a hostile one are ordinary, so the harness
also sees a refusal after something was written. Timestamps are fixed: the files are the same on
every run.
"""
import io
import os
import stat
import zipfile

FOLDER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "zip")
WHEN = (2026, 1, 1, 0, 0, 0)


def info(name, mode):
    i = zipfile.ZipInfo(name, WHEN)
    i.create_system = 3  # Unix, so the mode (and with it a link's type) is read
    i.external_attr = mode << 16
    return i


def file(name, data=b"x"):
    return info(name, stat.S_IFREG | 0o644), data


def folder(name):
    i = info(name.rstrip("/") + "/", stat.S_IFDIR | 0o755)
    i.external_attr |= 0x10  # MS-DOS directory bit
    return i, b""


def link(name, target):
    return info(name, stat.S_IFLNK | 0o777), target.encode()


SEEDS = {
    # ".." elements, one to three levels up, in the middle of a path, after "." elements, at the end
    "dotdot_one_level.zip": [file("ok.txt"), file("../x")],
    "dotdot_two_levels.zip": [file("ok.txt"), file("../../x")],
    "dotdot_three_levels.zip": [file("../../../x")],
    "dotdot_mid_path.zip": [folder("a"), file("a/../../x")],
    "dotdot_after_dots.zip": [file("./.././x")],
    "dotdot_folder_last.zip": [folder("a/..")],
    "dotdot_backslashes.zip": [file("..\\..\\x")],  # the reader takes "\\" for "/" in ZIP names
    # absolute paths
    "absolute_double_slash.zip": [file("ok.txt"), file("//tmp/velvix-fuzz-zip-absolute-x")],
    "absolute_folder.zip": [folder("/tmp/velvix-fuzz-zip-absolute-dir")],
    # a path under an earlier link entry: out of the target, to an absolute place, inside it, nested
    "link_up_two_then_write.zip": [link("l", "../.."), file("l/x")],
    "link_absolute_then_write.zip": [link("l", "/tmp"), file("l/velvix-fuzz-zip-through-link")],
    "link_inside_then_write.zip": [folder("d"), link("l", "d"), file("l/x")],
    "link_nested_then_write.zip": [folder("d"), link("d/l", "../../../.."), file("d/l/deeper/x")],
    "link_then_folder_under.zip": [link("l", ".."), folder("l/sub")],
    "link_dot_path_then_write.zip": [link("./l", ".."), file("l/./x")],
    # not hostile, must extract: a link out of the target that nothing is written through, dots
    # that are not "..", a link replaced by a folder before anything is written under the path
    "link_out_left_alone.zip": [file("a.txt", b"abc"), link("out", "../../../.."), link("abs", "/etc")],
    "dots_not_dotdot.zip": [file("...", b"3"), file("..a/b", b"2"), folder(".x./"), file("a../c.")],
    "link_replaced_by_folder.zip": [link("l", ".."), folder("l"), file("l/x")],
}


def main():
    for name, entries in SEEDS.items():
        out = io.BytesIO()
        with zipfile.ZipFile(out, "w", zipfile.ZIP_STORED) as z:
            for i, data in entries:
                z.writestr(i, data)
        with open(os.path.join(FOLDER, name), "wb") as f:
            f.write(out.getvalue())


if __name__ == "__main__":
    main()
