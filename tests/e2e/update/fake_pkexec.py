#!/usr/bin/python3
"""The privileged installer of the test build, in place of pkexec: run as
`fake_pkexec.py /usr/bin/dpkg -i <package>`, it runs nothing with privileges. It writes down how it
was called and what the package starts with (VELVIX_FAKE_PKEXEC_REPORT, JSON), and ends with the
status VELVIX_FAKE_PKEXEC_STATUS (default 0; pkexec ends with 126 when the user dismisses its
dialogue). On success it plays dpkg replacing the installed program:
VELVIX_FAKE_PKEXEC_INSTALL="<new program>:<installed path>" copies the one over the other."""

import json
import os
import shutil
import sys

args = sys.argv[1:]
with open(args[-1], "rb") as f:
    head = f.read(64)
status = int(os.environ.get("VELVIX_FAKE_PKEXEC_STATUS", "0"))
report = os.environ.get("VELVIX_FAKE_PKEXEC_REPORT")
if report:
    with open(report + ".tmp", "w") as f:
        json.dump({"args": args, "head": head.decode("latin-1")}, f)
    os.replace(report + ".tmp", report)
install = os.environ.get("VELVIX_FAKE_PKEXEC_INSTALL")
if status == 0 and install:
    new, installed = install.split(":", 1)
    shutil.copy2(new, installed + ".dpkg-new")
    os.replace(installed + ".dpkg-new", installed)
sys.exit(status)
