// duckdb_gst_peer.mjs - vantorell-batch itc done by DuckDB, file to file: each timed run reads
// the GSTR-2B JSON and the register CSV, reconciles with the same rules and writes the table.
// node duckdb_gst_peer.mjs itc_files THREADS RUNS OUT REGISTER GSTR2B; prints one JSON object.
import { readFileSync, statSync } from 'node:fs';
import { DuckDBInstance } from '@duckdb/node-api';

const peakRssKb = () => {
  const line = readFileSync('/proc/self/status', 'utf8').split('\n').find((l) => l.startsWith('VmHWM:'));
  return line ? Number(line.split(/\s+/)[1]) : process.resourceUsage().maxRSS;
};

const [workload, threads, runsText, out, registerPath, jsonPath] = process.argv.slice(2);
if (workload !== 'itc_files') throw new Error(`no DuckDB peer for ${workload}`);
const quote = (path) => `'${path.replaceAll("'", "''")}'`;

// The register's header is the first of its first 30 lines that names the invoice number.
const headerIndex = readFileSync(registerPath, 'utf8').split('\n', 30)
  .findIndex((line) => line.includes('Supplier Invoice No.'));

const heads = 'txval DOUBLE, igst DOUBLE, cgst DOUBLE, sgst DOUBLE, cess DOUBLE';
const invoice = `STRUCT(inum VARCHAR, dt VARCHAR, itcavl VARCHAR, oinum VARCHAR, ${heads},
                        items STRUCT(${heads})[])`;
const supplier = `STRUCT(ctin VARCHAR, inv ${invoice}[])`;
const amount = (column) => `CAST(coalesce(nullif(replace(trim(${column}), ',', ''), ''), '0') AS DOUBLE)`;
const head = (name) => `coalesce(i.${name}, list_sum([x.${name} FOR x IN i.items]), 0)`;

const statements = [
  `CREATE OR REPLACE TEMP TABLE doc AS SELECT * FROM read_json(${quote(jsonPath)}, format = 'auto',
     records = true, maximum_object_size = ${statSync(jsonPath).size + 1024},
     columns = {chksum: 'VARCHAR', data: 'STRUCT(gstin VARCHAR, rtnprd VARCHAR,
       docdata STRUCT(b2b ${supplier}[], b2ba ${supplier}[]))'})`,
  `CREATE OR REPLACE TEMP TABLE sup AS
     SELECT 0 AS section, unnest(data.docdata.b2b) AS s FROM doc
     UNION ALL SELECT 1, unnest(data.docdata.b2ba) FROM doc`,
  `CREATE OR REPLACE TEMP TABLE inv AS
     SELECT row_number() OVER () AS pos, section, ctin, i.inum AS inum, coalesce(i.oinum, i.inum) AS oinum,
            ${head('igst')} + ${head('cgst')} + ${head('sgst')} AS tax
     FROM (SELECT section, s.ctin AS ctin, unnest(s.inv) AS i FROM sup)`,
  // An amendment replaces the original invoice; the first invoice of a key is the one compared.
  `CREATE OR REPLACE TEMP TABLE statement AS
     SELECT * FROM inv WHERE NOT (section = 0 AND (ctin, inum) IN (SELECT (ctin, oinum) FROM inv WHERE section = 1))`,
  `CREATE OR REPLACE TEMP TABLE register AS SELECT row_number() OVER () AS pos, * FROM read_csv(${quote(registerPath)},
     skip = ${headerIndex}, header = true, all_varchar = true, quote = '"', escape = '"', delim = ',')`,
  `CREATE OR REPLACE TEMP TABLE classified AS
     SELECT r.*, trim(r."GSTIN/UIN") AS gstin,
       ${amount('r."Integrated Tax"')} + ${amount('r."Central Tax"')} + ${amount('r."State/UT Tax"')} AS tax,
       f.tax AS tax2b,
       CASE WHEN f.tax IS NULL THEN 'missing'
            WHEN abs(f.tax - (${amount('r."Integrated Tax"')} + ${amount('r."Central Tax"')} +
                 ${amount('r."State/UT Tax"')})) < 1.0 THEN 'matched' ELSE 'mismatched' END AS status
     FROM register r LEFT JOIN (SELECT * FROM statement QUALIFY row_number() OVER
                                  (PARTITION BY inum, ctin ORDER BY pos) = 1) f
       ON trim(r."Supplier Invoice No.") = f.inum AND trim(r."GSTIN/UIN") = f.ctin`,
  `COPY (SELECT * EXCLUDE (pos, gstin, tax, tax2b), printf('%.2f', tax2b) AS gstr2b_tax,
               printf('%.2f', tax2b - tax) AS difference,
               printf('%.2f', CASE WHEN status = 'matched' THEN tax ELSE 0 END) AS eligible_itc
        FROM classified ORDER BY pos) TO ${quote(out)} (HEADER, DELIMITER ',')`,
];

const instance = await DuckDBInstance.create(':memory:', { threads: String(threads) });
const db = await instance.connect();
const rows = async (sql) => (await db.runAndReadAll(sql)).getRowObjectsJson();
const runs = [];
for (let run = 0; run < Number(runsText); ++run) {
  const start = process.hrtime.bigint();
  for (const sql of statements) await db.run(sql);
  runs.push(Number(process.hrtime.bigint() - start) / 1e6);
}
const [result] = await rows(`SELECT count(*) AS invoices_processed,
  count(*) FILTER (status = 'matched') AS fully_matched, count(*) FILTER (status = 'missing') AS missing_in_2b,
  count(*) FILTER (status = 'mismatched') AS mismatched,
  round(coalesce(sum(tax) FILTER (status = 'matched'), 0), 2) AS eligible_itc,
  round(coalesce(sum(tax) FILTER (status <> 'matched'), 0), 2) AS blocked_itc,
  count(DISTINCT gstin) FILTER (status <> 'matched') AS defaulting_suppliers FROM classified`);
const [books] = await rows(`SELECT (SELECT count(*) FROM statement) - count(*) AS not_in_books FROM
  (SELECT DISTINCT f.inum, f.ctin FROM statement f JOIN classified c
     ON trim(c."Supplier Invoice No.") = f.inum AND c.gstin = f.ctin)`);
result.not_in_books = books.not_in_books;
for (const key of Object.keys(result)) result[key] = Number(result[key]);
const sorted = [...runs].sort((a, b) => a - b);
const median = sorted.length % 2 ? sorted[(sorted.length - 1) / 2]
  : (sorted[sorted.length / 2 - 1] + sorted[sorted.length / 2]) / 2;
console.log(JSON.stringify({ runs_ms: runs, median_ms: median, peak_rss_kb: peakRssKb(), result }));
