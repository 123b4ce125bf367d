// The same loop as url_bench.cpp over Node's built-in URL. Inputs that do
// not parse go through URL.canParse, so that the figure is the parser and
// not the cost of throwing.
import { readFileSync } from "node:fs";
import { join } from "node:path";

const dir = process.argv[2] ?? process.env.URL_TESTDATA_DIR;
if (!dir) {
  console.error("usage: node url_bench.mjs DATA_DIR");
  process.exit(2);
}
const cases = JSON.parse(readFileSync(join(dir, "urltestdata.json"), "utf8"))
  .filter((t) => typeof t === "object")
  .map((t) => ({ input: t.input, base: t.base ?? undefined, ok: URL.canParse(t.input, t.base ?? undefined) }));

let sink = 0;
function runOnce() {
  for (const c of cases) {
    if (c.ok) {
      sink += new URL(c.input, c.base).href.length;
    } else {
      sink += URL.canParse(c.input, c.base) ? 0 : 1;
    }
  }
}

for (let i = 0; i < 50; i++) runOnce();
// Best of several half-second trials, as in url_bench.cpp.
let best = Infinity;
let totalRounds = 0;
for (let trial = 0; trial < 7; trial++) {
  let rounds = 0;
  const start = process.hrtime.bigint();
  let elapsed = 0n;
  while (elapsed < 500_000_000n) {
    for (let i = 0; i < 10; i++) runOnce();
    rounds += 10;
    elapsed = process.hrtime.bigint() - start;
  }
  totalRounds += rounds;
  best = Math.min(best, Number(elapsed) / (rounds * cases.length));
}
console.log(
  `node ${process.version} URL: ${best.toFixed(1)} ns/URL (best of 7 trials, ${cases.length} URLs x ${totalRounds} rounds, check ${sink % 997})`,
);
