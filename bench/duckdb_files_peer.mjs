// duckdb_files_peer.mjs - the file-to-file workloads of vantorell-batch done by DuckDB: each timed
// run reads the CSV or TSV files, does the work and writes a CSV file, in one COPY statement.
// node duckdb_files_peer.mjs WORKLOAD THREADS RUNS OUT FILE...; prints one JSON object.
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { DuckDBInstance } from '@duckdb/node-api';

// VmHWM starts afresh at exec; getrusage's maximum carries over the parent's size.
const peakRssKb = () => {
  const line = readFileSync('/proc/self/status', 'utf8').split('\n').find((l) => l.startsWith('VmHWM:'));
  return line ? Number(line.split(/\s+/)[1]) : process.resourceUsage().maxRSS;
};

const [workload, threads, runsText, out, ...files] = process.argv.slice(2);
const runs = Number(runsText);
const quote = (text) => `'${text.replaceAll("'", "''")}'`;
const salt = process.env.VANTORELL_MASK_SALT || 'quorvex_mask_pepper_8413';

const instance = await DuckDBInstance.create(':memory:', { threads: String(threads) });
const db = await instance.connect();

const csv = (path) => `read_csv(${quote(path)}, header = true, all_varchar = true, quote = '"', escape = '"', delim = ',')`;
const tsv = (path) => `read_csv(${quote(path)}, header = true, all_varchar = true, quote = '', escape = '', delim = '\t')`;
// The pseudonym: the prefix, "_" and the first 12 hexadecimal digits of SHA-256(salt || value).
const pseudonym = (prefix, column) => `${quote(prefix + '_')} || left(sha256(${quote(salt)} || ${column}), 12)`;

const statements = {
  // The last right row of a key wins; joined rows keep left order.
  join: () => `COPY (
      WITH l AS (SELECT row_number() OVER () AS pos, * FROM ${csv(files[0])}),
           r AS (SELECT row_number() OVER () AS pos, * FROM ${csv(files[1])})
      SELECT l.key, l.c1, l.c2, r.c1 AS right_c1, r.c2 AS right_c2
      FROM l JOIN (SELECT * FROM r QUALIFY row_number() OVER (PARTITION BY key ORDER BY pos DESC) = 1) r
        ON l.key = r.key
      ORDER BY l.pos) TO ${quote(out)} (HEADER, DELIMITER ',')`,
  // vantorell-batch mask FILE --id id=clients --pan pan --aadhaar aadhaar --phone phone; empty
  // cells (read as NULL) stay empty.
  mask: () => `COPY (
      SELECT "table",
        CASE WHEN id IS NULL THEN NULL ELSE ${pseudonym('clients', 'id')} END AS id,
        CASE WHEN pan IS NULL THEN NULL ELSE ${pseudonym('PAN_MASK', 'pan')} END AS pan,
        CASE WHEN aadhaar IS NULL THEN NULL
             WHEN length(regexp_replace(aadhaar, '[^0-9]', '', 'g')) = 12
             THEN 'XXXX-XXXX-' || right(regexp_replace(aadhaar, '[^0-9]', '', 'g'), 4)
             ELSE ${pseudonym('AADHAAR', 'aadhaar')} END AS aadhaar,
        CASE WHEN phone IS NULL THEN NULL WHEN length(phone) > 4 THEN '+91-XXXXX-' || right(phone, 4)
             ELSE '+91-XXXXX-' END AS phone
      FROM ${tsv(files[0])}) TO ${quote(out)} (HEADER, DELIMITER ',')`,
};

const statement = statements[workload];
if (!statement) {
  console.error(`duckdb_files_peer: unknown workload ${workload}`);
  process.exit(2);
}
await db.run('SET preserve_insertion_order = true');
await db.run(statement());  // warm-up
const runs_ms = [];
for (let i = 0; i < runs; ++i) {
  execFileSync('sync');  // no run pays for the dirty pages that an earlier tool left behind
  const start = process.hrtime.bigint();
  await db.run(statement());
  runs_ms.push(Number(process.hrtime.bigint() - start) / 1e6);
}
const sorted = [...runs_ms].sort((a, b) => a - b);
const n = sorted.length;
const median_ms = n % 2 ? sorted[(n - 1) / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
console.log(JSON.stringify({ workload, runs_ms, median_ms, peak_rss_kb: peakRssKb(), result: {} }));
