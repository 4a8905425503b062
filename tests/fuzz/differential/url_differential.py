#!/usr/bin/env python3
"""Our URL parser against Node.js's built-in WHATWG URL, on the WPT inputs and the URL fuzz corpus.

Every input both can read (valid UTF-8, no lone surrogates) is parsed by both; a case where they
disagree (one fails, or the serialisation or origin differs) must be listed, with its reason, in
url_differences.md, and every listed case must still differ (a mended one leaves the table).
Exit 77 (a skip) when `node` is not installed.

usage: url_differential.py PEER_BATCH URLTESTDATA_JSON CORPUS_DIR DIFFERENCES_MD
"""
import json
import os
import shutil
import subprocess
import sys

SKIP = 77


def load_cases(wpt_path, corpus_dir):
    cases = []
    for c in json.load(open(wpt_path, encoding="utf-8")):
        if isinstance(c, dict):
            cases.append((c["input"], c.get("base")))
    for name in sorted(os.listdir(corpus_dir)):
        raw = open(os.path.join(corpus_dir, name), "rb").read()
        first, sep, second = raw.partition(b"\xff")
        try:
            cases.append((first.decode("utf-8"), second.decode("utf-8") if sep else None))
        except UnicodeDecodeError:
            continue  # not text a page's address could hold
    usable = []
    for inp, base in cases:
        try:
            inp.encode("utf-8")
            if base is not None:
                base.encode("utf-8")
        except UnicodeEncodeError:
            continue  # a lone surrogate: no UTF-8 form to hand our parser
        if (inp, base) not in usable:
            usable.append((inp, base))
    return usable


def load_table(path):
    """Rows of `| input | base | ours | Node.js | reason |`, the first two cells JSON in backticks."""
    known = {}
    for line in open(path, encoding="utf-8"):
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if len(cells) != 5 or not cells[0].startswith("`"):
            continue
        inp = json.loads(cells[0].strip("`"))
        base = json.loads(cells[1].strip("`"))
        known[(inp, base)] = cells[4]
    return known


def main():
    peer_batch, wpt, corpus, table = sys.argv[1:5]
    node = shutil.which("node")
    if node is None:
        print("SKIPPED: Node.js (`node`) is not installed; the URL parser was not compared with it")
        return SKIP
    cases = load_cases(wpt, corpus)
    theirs = json.loads(subprocess.run([node, os.path.join(os.path.dirname(__file__), "url_node.js")],
                                       input=json.dumps(cases).encode(), capture_output=True, check=True).stdout)
    ours_text = subprocess.run([peer_batch, "url"], input="".join(json.dumps([i, b]) + "\n" for i, b in cases).encode(),
                               capture_output=True, check=True).stdout.decode()
    ours = [json.loads(line) for line in ours_text.splitlines()]
    assert len(ours) == len(theirs) == len(cases)
    known = load_table(table)
    unexplained, seen = [], set()
    for (inp, base), o, t in zip(cases, ours, theirs):
        same = ("failure" in o) == ("failure" in t) and ("failure" in o or (o["href"], o["origin"]) == (t["href"], t["origin"]))
        if same:
            continue
        if (inp, base) in known:
            seen.add((inp, base))
            continue
        unexplained.append(f"{json.dumps(inp)} base {json.dumps(base)}: ours {json.dumps(o)}, Node.js {json.dumps(t)}")
    stale = [k for k in known if k not in seen]
    print(f"{len(cases)} inputs compared with Node.js {subprocess.run([node, '--version'], capture_output=True, text=True).stdout.strip()}, "
          f"{len(seen)} listed differences")
    for line in unexplained:
        print("unexplained difference:", line)
    for inp, base in stale:
        print(f"listed difference no longer differs (or is no longer compared): {json.dumps(inp)} base {json.dumps(base)}")
    return 1 if unexplained or stale else 0


if __name__ == "__main__":
    sys.exit(main())
