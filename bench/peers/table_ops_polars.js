// The work of table_ops_bench.cpp in nodejs-polars, for reading its figures side by side:
//   POLARS_MAX_THREADS=1 NODE_PATH=/tmp/yolt-peers-node/node_modules node bench/peers/table_ops_polars.js
// (the peers' setup.sh installs nodejs-polars there). The same million rows: customer (5
// texts), tons (2-place decimals, here floats), k (100,000 ints in scattered order); each
// operation is timed as the median of 7 runs, the result's height read so nothing is lazy.
const pl = require("nodejs-polars");

const ROWS = 1000000;
const customer = new Array(ROWS), tons = new Float64Array(ROWS), k = new Int32Array(ROWS);
for (let row = 0; row < ROWS; ++row) {
  customer[row] = "customer_" + Number((BigInt(row) * 2654435761n) % 5n);
  tons[row] = ((row * 7919) % 100000) / 100;
  k[row] = (row * 48271) % 100000;
}
const moves = pl.DataFrame({ customer, tons: Array.from(tons), k: Array.from(k) });
const rates = pl.DataFrame({ customer: [0, 1, 2, 3, 4].map((i) => "customer_" + i), rate: [1.0, 1.01, 1.02, 1.03, 1.04] });

const work = {
  left_join_1M_x_5: () => moves.join(rates, { on: "customer", how: "left", maintainOrder: "left" }),
  sort_1M_two_keys: () => moves.sort(["customer", "tons"], [false, true], false, true),
  summarize_1M_into_5: () => moves.groupBy("customer", true).agg(pl.col("tons").sum(), pl.len().alias("n")),
  summarize_1M_into_100k: () => moves.groupBy("k", true).agg(pl.col("tons").sum(), pl.len().alias("n")),
  summarize_1M_into_100k_avg_max: () => moves.groupBy("k", true).agg(pl.col("tons").mean().alias("avg"), pl.col("tons").max().alias("top")),
};
const out = { peer: "polars", version: require("nodejs-polars/package.json").version, threads: Number(process.env.POLARS_MAX_THREADS) || 0 };
for (const [name, op] of Object.entries(work)) {
  const times = [];
  for (let run = 0; run < 7; ++run) {
    const t0 = process.hrtime.bigint();
    const height = op().height;
    times.push(Number(process.hrtime.bigint() - t0) / 1e6);
    if (height === 0) throw new Error(name + " gave no rows");
  }
  times.sort((a, b) => a - b);
  out[name + "_ms"] = Math.round(times[3] * 10) / 10;
}
console.log(JSON.stringify(out));
