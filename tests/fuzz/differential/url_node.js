// The peer's side of the URL check: Node.js's built-in WHATWG URL. Standard input: a JSON array
// of [input, base or null]; standard output: a JSON array of {href, origin} or {failure: true}.
"use strict";
const chunks = [];
process.stdin.on("data", (c) => chunks.push(c));
process.stdin.on("end", () => {
  const cases = JSON.parse(Buffer.concat(chunks).toString("utf8"));
  const out = cases.map(([input, base]) => {
    try {
      const u = base === null ? new URL(input) : new URL(input, base);
      return { href: u.href, origin: u.origin };
    } catch (e) {
      return { failure: true };
    }
  });
  process.stdout.write(JSON.stringify(out));
});
