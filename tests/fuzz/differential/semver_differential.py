#!/usr/bin/env python3
"""Our version order against npm's `semver` package (Debian's node-semver), for versions without
build metadata (with build metadata our order differs on purpose: it takes part in the order).

Versions: the semver fuzz corpus and a fixed pseudo-random set around the rules' edges (numeric and
alphanumeric pre-release identifiers, prefixes, hyphens, large numbers). Every version we take must
be valid to the peer as it stands, and every pair must compare the same. Versions beyond the
peer's limits (256 characters, numbers above 2^53 - 1) are left out. Exit 77 (a skip) when
`node` or the `semver` package is missing.

usage: semver_differential.py PEER_BATCH CORPUS_DIR
"""
import json
import os
import random
import shutil
import subprocess
import sys

SKIP = 77
NODE_PATHS = ["/usr/share/nodejs", "/usr/lib/nodejs"]


def within_peer_limits(v):
    if len(v) > 256 or "+" in v:
        return False
    core, _, pre = v.partition("-")
    numbers = core.split(".") + [p for p in pre.split(".") if p.isdigit()]
    return all(len(n) < 16 for n in numbers)


def versions(corpus_dir):
    found = []
    for name in sorted(os.listdir(corpus_dir)):
        for line in open(os.path.join(corpus_dir, name), "rb").read().split(b"\n"):
            try:
                found.append(line.decode("ascii"))
            except UnicodeDecodeError:
                pass
    rng = random.Random(20261217)
    parts = ["0", "1", "2", "9", "10", "11", "99", "123456789012345"]
    ids = ["alpha", "beta", "rc", "0", "1", "2", "10", "a1", "1a", "-", "--", "x-y", "A", "a", "Z", "00a", "0a", "z9"]
    for _ in range(600):
        v = ".".join(rng.choice(parts) for _ in range(3))
        if rng.random() < 0.7:
            v += "-" + ".".join(rng.choice(ids) for _ in range(rng.randint(1, 4)))
        found.append(v)
    return sorted({v for v in found if within_peer_limits(v)})


def main():
    peer_batch, corpus = sys.argv[1:3]
    node = shutil.which("node")
    if node is None:
        print("SKIPPED: Node.js (`node`) is not installed; versions were not compared with npm's semver")
        return SKIP
    env = dict(os.environ, NODE_PATH=os.pathsep.join(NODE_PATHS + [os.environ.get("NODE_PATH", "")]))
    if subprocess.run([node, "-e", "require('semver')"], env=env, capture_output=True).returncode != 0:
        print("SKIPPED: npm's semver package (Debian: node-semver) is not installed; versions were not compared with it")
        return SKIP
    vs = versions(corpus)
    ours_valid = []
    for v, answer in zip(vs, run_ours(peer_batch, [[v, v] for v in vs])):
        if answer == "=":
            ours_valid.append(v)
    rng = random.Random(7)
    pairs = [[a, b] for a in ours_valid for b in ours_valid if rng.random() < 15000 / max(1, len(ours_valid) ** 2)]
    pairs += [[v, v] for v in ours_valid]
    ours = run_ours(peer_batch, pairs)
    theirs = json.loads(subprocess.run([node, os.path.join(os.path.dirname(__file__), "semver_node.js")], env=env,
                                       input=json.dumps(pairs).encode(), capture_output=True, check=True).stdout)
    bad = [f"{a} vs {b}: ours {o}, semver {t}" for (a, b), o, t in zip(pairs, ours, theirs) if o != t]
    print(f"{len(ours_valid)} versions, {len(pairs)} pairs compared with npm's semver")
    for line in bad[:50]:
        print("difference:", line)
    return 1 if bad else 0


def run_ours(peer_batch, pairs):
    text = subprocess.run([peer_batch, "semver"], input="".join(json.dumps(p) + "\n" for p in pairs).encode(),
                          capture_output=True, check=True).stdout.decode()
    return [json.loads(line) for line in text.splitlines()]


if __name__ == "__main__":
    sys.exit(main())
