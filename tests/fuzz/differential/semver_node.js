// The peer's side of the version check: npm's `semver` package (Debian's node-semver). Standard
// input: a JSON array of [a, b]; standard output: a JSON array of "<", "=", ">" or null (a version
// it does not take as it stands).
"use strict";
const semver = require("semver");
const chunks = [];
process.stdin.on("data", (c) => chunks.push(c));
process.stdin.on("end", () => {
  const pairs = JSON.parse(Buffer.concat(chunks).toString("utf8"));
  const out = pairs.map(([a, b]) => {
    if (semver.valid(a) !== a || semver.valid(b) !== b) return null;
    return ["<", "=", ">"][semver.compare(a, b) + 1];
  });
  process.stdout.write(JSON.stringify(out));
});
