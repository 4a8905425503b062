#!/usr/bin/env python3
"""Our minisign verification against Debian's `minisign`, on files it signs with keys it makes and
on randomly tampered copies: every case is accepted by both or refused by both.

Cases: data of several sizes signed pre-hashed and in the legacy form, with different trusted
comments; then, from a fixed random seed, signatures with a changed byte, bit, line or line end,
data with a changed or added byte, and another key. Exit 77 (a skip) when `minisign` is missing.

usage: minisign_differential.py PEER_BATCH
"""
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile

SKIP = 77
B64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"


def main():
    peer_batch = sys.argv[1]
    minisign = shutil.which("minisign")
    if minisign is None:
        print("SKIPPED: minisign is not installed; signatures were not checked against it")
        return SKIP
    rng = random.Random(20261217)
    with tempfile.TemporaryDirectory(prefix="velvix-minisign-diff-") as tmp:
        def path(name):
            return os.path.join(tmp, name)

        for k in ("a", "b"):
            subprocess.run([minisign, "-G", "-W", "-p", path(k + ".pub"), "-s", path(k + ".key")],
                           check=True, capture_output=True)
        originals = []
        for i, size in enumerate([0, 1, 100, 70000]):
            data = path(f"data{i}")
            with open(data, "wb") as f:
                f.write(bytes(rng.randrange(256) for _ in range(size)))
            for legacy in (False, True):
                sig = path(f"data{i}{'.legacy' if legacy else ''}.minisig")
                cmd = [minisign, "-S", "-s", path("a.key"), "-m", data, "-x", sig, "-t", f"case {i} ümlaut"]
                subprocess.run(cmd + (["-l"] if legacy else []), check=True, capture_output=True, stdin=subprocess.DEVNULL)
                originals.append((data, sig))

        cases = []
        for data, sig in originals:
            cases.append((data, sig, path("a.pub")))
            cases.append((data, sig, path("b.pub")))
        n = 0
        for round_ in range(40):
            for data, sig in originals:
                text = open(sig, "rb").read()
                lines = text.split(b"\n")
                kind = rng.choice(["byte", "bit", "b64char", "line", "crlf", "comment", "data", "append", "truncate"])
                new_data = data
                if kind == "byte":
                    i = rng.randrange(len(text))
                    text = text[:i] + bytes([rng.randrange(256)]) + text[i + 1:]
                elif kind == "bit":
                    i = rng.randrange(len(text))
                    text = text[:i] + bytes([text[i] ^ (1 << rng.randrange(8))]) + text[i + 1:]
                elif kind == "b64char":
                    li = rng.choice([1, 3])
                    line = bytearray(lines[li])
                    j = rng.randrange(len(line))
                    line[j] = ord(rng.choice(B64))
                    lines[li] = bytes(line)
                    text = b"\n".join(lines)
                elif kind == "line":
                    li = rng.randrange(4)
                    lines[li] = lines[rng.randrange(4)]
                    text = b"\n".join(lines)
                elif kind == "crlf":
                    text = text.replace(b"\n", b"\r\n")
                elif kind == "comment":
                    lines[2] = lines[2] + rng.choice([b" ", b"x", b"\t"])
                    text = b"\n".join(lines)
                elif kind == "truncate":
                    text = text[:rng.randrange(len(text))]
                else:
                    content = open(data, "rb").read()
                    if kind == "data" and content:
                        i = rng.randrange(len(content))
                        content = content[:i] + bytes([content[i] ^ 1]) + content[i + 1:]
                    else:
                        content += b"\0"
                    new_data = path(f"tampered{n}.data")
                    with open(new_data, "wb") as f:
                        f.write(content)
                new_sig = path(f"tampered{n}.minisig")
                with open(new_sig, "wb") as f:
                    f.write(text)
                cases.append((new_data, new_sig, path("a.pub")))
                n += 1

        theirs = []
        for data, sig, pub in cases:
            r = subprocess.run([minisign, "-V", "-q", "-p", pub, "-m", data, "-x", sig], capture_output=True)
            theirs.append(r.returncode == 0)
        out = subprocess.run([peer_batch, "minisign"], input="".join(json.dumps(list(c)) + "\n" for c in cases).encode(),
                             capture_output=True, check=True).stdout.decode()
        ours = [json.loads(line) for line in out.splitlines()]
        bad = []
        for (data, sig, pub), o, t in zip(cases, ours, theirs):
            if (o == "ok") != t:
                bad.append(f"{os.path.basename(sig)} over {os.path.basename(data)} with {os.path.basename(pub)}: "
                           f"ours {json.dumps(o)}, minisign {'accepts' if t else 'refuses'}; signature {open(sig, 'rb').read()!r}")
        accepted = sum(theirs)
        print(f"{len(cases)} cases ({accepted} accepted by minisign) compared")
        for line in bad:
            print("difference:", line)
        return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
