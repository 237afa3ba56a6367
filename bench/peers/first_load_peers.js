// One first read of a data file in a fresh process, timed inside it (no start-up, a cold heap,
// as a session's first load): node first_load_peers.js polars|duckdb FILE
// polars: readCSV (a .tsv with a tab separator) or scanJson(...).collectSync() (.jsonl, whose
// readJSON of lines fails in this version); threads from
// POLARS_MAX_THREADS. duckdb: CREATE TABLE AS read_csv / read_ndjson; threads from DUCKDB_THREADS.
// Prints one JSON line: {"peer", "file", "ms", "rows"}. NODE_PATH must hold the peers' packages
// (../shared/peers/setup.sh installs them in /tmp/yolt-peers-node/node_modules).
const path = require("path");
const [peer, file] = process.argv.slice(2);
const ext = path.extname(file).toLowerCase();

async function main() {
  let ms = 0;
  let rows = 0;
  if (peer === "polars") {
    const pl = require("nodejs-polars");
    const t0 = process.hrtime.bigint();
    const frame = ext === ".jsonl" ? pl.scanJson(file).collectSync() : pl.readCSV(file, { sep: ext === ".tsv" ? "\t" : "," });
    rows = frame.height;
    ms = Number(process.hrtime.bigint() - t0) / 1e6;
  } else if (peer === "duckdb") {
    const { DuckDBInstance } = require("@duckdb/node-api");
    const threads = process.env.DUCKDB_THREADS;
    const db = await DuckDBInstance.create(":memory:", threads ? { threads: String(threads) } : {});
    const con = await db.connect();
    const quoted = "'" + file.replace(/'/g, "''") + "'";
    const reader = ext === ".jsonl" ? `read_ndjson(${quoted})` : `read_csv(${quoted}${ext === ".tsv" ? ", delim = '\\t'" : ""})`;
    const t0 = process.hrtime.bigint();
    await con.run(`CREATE TABLE t AS SELECT * FROM ${reader}`);
    ms = Number(process.hrtime.bigint() - t0) / 1e6;
    rows = Number((await (await con.runAndReadAll("SELECT count(*) FROM t")).getRows())[0][0]);
  } else {
    throw new Error("peer: polars or duckdb");
  }
  console.log(JSON.stringify({ peer, file: path.basename(file), ms: Math.round(ms * 10) / 10, rows }));
}
main().catch((e) => {
  console.error(e.message);
  process.exit(1);
});
