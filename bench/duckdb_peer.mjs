// duckdb_peer.mjs - the same workloads as vantorell-bench, answered by DuckDB in SQL.
// node duckdb_peer.mjs WORKLOAD THREADS RUNS FILE...; prints one JSON object like vantorell-bench.
// Loading the files is not timed; each timed run builds the whole answer in a temporary table.
import { readFileSync } from 'node:fs';
import { DuckDBInstance } from '@duckdb/node-api';

// VmHWM starts afresh at exec; getrusage's maximum carries over the parent's size.
const peakRssKb = () => {
  const line = readFileSync('/proc/self/status', 'utf8').split('\n').find((l) => l.startsWith('VmHWM:'));
  return line ? Number(line.split(/\s+/)[1]) : process.resourceUsage().maxRSS;
};

const [workload, threads, runsText, ...files] = process.argv.slice(2);
const runs = Number(runsText);
const quote = (path) => `'${path.replaceAll("'", "''")}'`;

const instance = await DuckDBInstance.create(':memory:', { threads: String(threads) });
const db = await instance.connect();
const rows = async (sql) => (await db.runAndReadAll(sql)).getRowObjectsJson();

// Each workload: the loading statements, the timed statements, and the summary query.
const workloads = {
  join: {
    load: [
      `CREATE TABLE l AS SELECT row_number() OVER () AS pos, * FROM read_csv(${quote(files[0])},
         header = true, all_varchar = true, quote = '"', escape = '"', delim = ',')`,
      `CREATE TABLE r AS SELECT row_number() OVER () AS pos, * FROM read_csv(${quote(files[1])},
         header = true, all_varchar = true, quote = '"', escape = '"', delim = ',')`,
    ],
    // The last right row with a key wins; joined rows keep left order.
    timed: [
      `CREATE OR REPLACE TEMP TABLE joined AS
         SELECT l.pos, l.key, l.c1 AS l1, l.c2 AS l2, r.c1 AS r1, r.c2 AS r2
         FROM l JOIN (SELECT * FROM r QUALIFY row_number() OVER (PARTITION BY key ORDER BY pos DESC) = 1) r
         ON l.key = r.key`,
    ],
    summary: async () => {
      const [s] = await rows(`SELECT (SELECT count(*) FROM l) AS left_count, (SELECT count(*) FROM r) AS right_count,
        count(*) AS joined_count, arg_min(key, pos) AS first_key, arg_max(key, pos) AS last_key,
        sum(strlen(l1) + strlen(l2)) AS left_payload_bytes, sum(strlen(r1) + strlen(r2)) AS right_payload_bytes
        FROM joined`);
      return s;
    },
  },
  itc: {
    load: [
      `CREATE TABLE p AS SELECT row_number() OVER () AS pos, * FROM read_csv(${quote(files[0])}, header = true,
         columns = {'invoice_number': 'VARCHAR', 'supplier_gstin': 'VARCHAR', 'taxable_value': 'DOUBLE',
                    'igst': 'DOUBLE', 'cgst': 'DOUBLE', 'sgst': 'DOUBLE'})`,
      `CREATE TABLE s AS SELECT row_number() OVER () AS pos, * FROM read_csv(${quote(files[1])}, header = true,
         columns = {'invoice_number': 'VARCHAR', 'supplier_gstin': 'VARCHAR', 'igst': 'DOUBLE',
                    'cgst': 'DOUBLE', 'sgst': 'DOUBLE', 'supplier_filed': 'BOOLEAN'})`,
    ],
    // Only the first statement entry of a key counts; a blocked invoice flags its supplier, listed
    // in order of first appearance in the register.
    timed: [
      `CREATE OR REPLACE TEMP TABLE classified AS
         SELECT p.pos, p.supplier_gstin AS gstin, p.igst + p.cgst + p.sgst AS tax,
           CASE WHEN f.invoice_number IS NULL THEN 'missing'
                WHEN abs((f.igst + f.cgst + f.sgst) - (p.igst + p.cgst + p.sgst)) < 1.0 AND f.supplier_filed
                THEN 'matched' ELSE 'mismatched' END AS class
         FROM p LEFT JOIN (SELECT * FROM s QUALIFY row_number() OVER
                             (PARTITION BY invoice_number, supplier_gstin ORDER BY pos) = 1) f
           ON p.invoice_number = f.invoice_number AND p.supplier_gstin = f.supplier_gstin`,
      `CREATE OR REPLACE TEMP TABLE flagged AS
         SELECT gstin, min(pos) AS first FROM classified WHERE class <> 'matched' GROUP BY gstin ORDER BY first`,
    ],
    summary: async () => {
      const [s] = await rows(`SELECT count(*) AS invoices_processed,
        count(*) FILTER (class = 'matched') AS fully_matched,
        count(*) FILTER (class = 'missing') AS missing_in_2b,
        count(*) FILTER (class = 'mismatched') AS mismatched,
        coalesce(sum(tax) FILTER (class = 'matched'), 0) AS eligible_itc,
        coalesce(sum(tax) FILTER (class <> 'matched'), 0) AS blocked_itc FROM classified`);
      const flagged = await rows(`SELECT gstin FROM flagged ORDER BY first`);
      s.defaulting_suppliers_count = flagged.length;
      s.defaulting_suppliers_first = flagged.slice(0, 5).map((f) => f.gstin);
      s.defaulting_suppliers_last = flagged.length ? flagged[flagged.length - 1].gstin : '';
      return s;
    },
  },
};

const spec = workloads[workload];
if (!spec) {
  console.error(`duckdb_peer: unknown workload ${workload}`);
  process.exit(2);
}
for (const sql of spec.load) await db.run(sql);
const timed = async () => {
  for (const sql of spec.timed) await db.run(sql);
};
await timed();  // warm-up
const runs_ms = [];
for (let i = 0; i < runs; ++i) {
  const start = process.hrtime.bigint();
  await timed();
  runs_ms.push(Number(process.hrtime.bigint() - start) / 1e6);
}
const sorted = [...runs_ms].sort((a, b) => a - b);
const n = sorted.length;
const median_ms = n % 2 ? sorted[(n - 1) / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
const result = await spec.summary();
console.log(JSON.stringify({ workload, runs_ms, median_ms, peak_rss_kb: peakRssKb(), result }));
