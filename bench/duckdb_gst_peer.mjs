// duckdb_gst_peer.mjs - vantorell-batch itc done by DuckDB, file to file: each timed run reads
// the GSTR-2B JSON and the register CSV, reconciles with the same rules and writes the table.
// node duckdb_gst_peer.mjs itc_files|itc_files_lean THREADS RUNS OUT REGISTER GSTR2B
// prints one JSON object.
//
// itc_files writes the whole table vantorell-batch writes: the register's columns, status, the
// GSTR-2B tax, the difference, the eligible and claimable ITC, the GSTR-2B cess, the reason in
// words with amounts grouped the Indian way, the GSTIN check, then a row for every GSTR-2B
// invoice that no register line was compared with. Probable matches pair lines one by one in
// register order, which is no set operation: probable_match is left empty, and the comparison
// skips it. itc_files_lean is the first, leaner query: status, the GSTR-2B tax, the difference
// and the eligible ITC, without the rows not in the books.
import { execFileSync } from 'node:child_process';
import { readFileSync, statSync } from 'node:fs';
import { DuckDBInstance } from '@duckdb/node-api';

const peakRssKb = () => {
  const line = readFileSync('/proc/self/status', 'utf8').split('\n').find((l) => l.startsWith('VmHWM:'));
  return line ? Number(line.split(/\s+/)[1]) : process.resourceUsage().maxRSS;
};

const [workload, threads, runsText, out, registerPath, jsonPath] = process.argv.slice(2);
if (workload !== 'itc_files' && workload !== 'itc_files_lean') throw new Error(`no DuckDB peer for ${workload}`);
const quote = (path) => `'${path.replaceAll("'", "''")}'`;

// The register's header is the first of its first 30 lines that names the invoice number.
const headerIndex = readFileSync(registerPath, 'utf8').split('\n', 30)
  .findIndex((line) => line.includes('Supplier Invoice No.'));

const heads = 'txval DOUBLE, igst DOUBLE, cgst DOUBLE, sgst DOUBLE, cess DOUBLE';
const invoice = `STRUCT(inum VARCHAR, dt VARCHAR, itcavl VARCHAR, rsn VARCHAR, rev VARCHAR, oinum VARCHAR,
                        ${heads}, items STRUCT(${heads})[])`;
const supplier = `STRUCT(ctin VARCHAR, inv ${invoice}[])`;
const readJson = `CREATE OR REPLACE TEMP TABLE doc AS SELECT * FROM read_json(${quote(jsonPath)}, format = 'auto',
     records = true, maximum_object_size = ${statSync(jsonPath).size + 1024},
     columns = {chksum: 'VARCHAR', data: 'STRUCT(gstin VARCHAR, rtnprd VARCHAR,
       docdata STRUCT(b2b ${supplier}[], b2ba ${supplier}[]))'})`;
const readRegister = `CREATE OR REPLACE TEMP TABLE register AS SELECT row_number() OVER () AS pos, *
     FROM read_csv(${quote(registerPath)}, skip = ${headerIndex}, header = true, all_varchar = true,
                   quote = '"', escape = '"', delim = ',')`;

// ---------------------------------------------------------------- the lean query

// It reads amounts with the amount macro below and leaves out lines without an invoice number
// (totals), as the whole table does.
const leanAmount = (column) => `amount(${column})`;
const leanHead = (name) => `coalesce(i.${name}, list_sum([x.${name} FOR x IN i.items]), 0)`;
const lean = [
  readJson,
  `CREATE OR REPLACE TEMP TABLE sup AS
     SELECT 0 AS section, unnest(data.docdata.b2b) AS s FROM doc
     UNION ALL SELECT 1, unnest(data.docdata.b2ba) FROM doc`,
  `CREATE OR REPLACE TEMP TABLE inv AS
     SELECT row_number() OVER () AS pos, section, ctin, i.inum AS inum, coalesce(nullif(i.oinum, ''), i.inum) AS oinum,
            ${leanHead('igst')} + ${leanHead('cgst')} + ${leanHead('sgst')} AS tax
     FROM (SELECT section, s.ctin AS ctin, unnest(s.inv) AS i FROM sup)`,
  `CREATE OR REPLACE TEMP TABLE statement AS
     SELECT * FROM inv WHERE NOT (section = 0 AND (ctin, inum) IN (SELECT (ctin, oinum) FROM inv WHERE section = 1))`,
  readRegister,
  `CREATE OR REPLACE TEMP TABLE classified AS
     SELECT r.*, trim(coalesce(r."GSTIN/UIN", ''), ' \t') AS gstin,
       ${leanAmount('r."Integrated Tax"')} + ${leanAmount('r."Central Tax"')} +
         ${leanAmount('r."State/UT Tax"')} AS tax,
       f.tax AS tax2b,
       CASE WHEN f.tax IS NULL THEN 'missing'
            WHEN abs(f.tax - (${leanAmount('r."Integrated Tax"')} + ${leanAmount('r."Central Tax"')} +
                 ${leanAmount('r."State/UT Tax"')})) < 1.0 THEN 'matched' ELSE 'mismatched' END AS status
     FROM register r LEFT JOIN (SELECT * FROM statement QUALIFY row_number() OVER
                                  (PARTITION BY inum, ctin ORDER BY pos) = 1) f
       ON trim(r."Supplier Invoice No.", ' \t') = f.inum AND trim(coalesce(r."GSTIN/UIN", ''), ' \t') = f.ctin
     WHERE trim(coalesce(r."Supplier Invoice No.", ''), ' \t') <> ''`,
  `COPY (SELECT * EXCLUDE (pos, gstin, tax, tax2b), printf('%.2f', tax2b) AS gstr2b_tax,
               printf('%.2f', tax2b - tax) AS difference,
               printf('%.2f', CASE WHEN status = 'matched' THEN tax ELSE 0 END) AS eligible_itc
        FROM classified ORDER BY pos) TO ${quote(out)} (HEADER, DELIMITER ',')`,
];

// ---------------------------------------------------------------- the whole table

// Made once, before the timed runs: the rules written as macros.
const macros = [
  // An amount as registers write it: grouped either way, with "₹", "Rs." or "INR", negative
  // with a minus or in parentheses, blank as zero.
  `CREATE OR REPLACE MACRO bare_amount(cell) AS
     trim(replace(replace(replace(replace(trim(coalesce(cell, '')), ',', ''), '₹', ''), 'Rs.', ''), 'INR', ''))`,
  `CREATE OR REPLACE MACRO amount(cell) AS
     CASE WHEN bare_amount(cell) = '' THEN 0.0
          WHEN bare_amount(cell) LIKE '(%)' THEN -CAST(trim(bare_amount(cell)[2:-2]) AS DOUBLE)
          ELSE CAST(bare_amount(cell) AS DOUBLE) END`,
  // ₹1,23,456.78: the last three digits one group, every two before them another (the digits
  // before the last three reversed, a comma after each pair, and turned back).
  `CREATE OR REPLACE MACRO grouped(whole) AS
     CASE WHEN length(whole) <= 3 THEN whole
          ELSE reverse(rtrim(regexp_replace(reverse(left(whole, length(whole) - 3)), '(..)', '\\1,', 'g'), ','))
               || ',' || right(whole, 3) END`,
  `CREATE OR REPLACE MACRO indian(x) AS
     CASE WHEN x < 0 AND printf('%.2f', abs(x)) <> '0.00' THEN '-' ELSE '' END || '₹' ||
     grouped(split_part(printf('%.2f', abs(x)), '.', 1)) || '.' || split_part(printf('%.2f', abs(x)), '.', 2)`,
  `CREATE OR REPLACE MACRO plain(x) AS CASE WHEN printf('%.2f', x) = '-0.00' THEN '0.00' ELSE printf('%.2f', x) END`,
  `CREATE OR REPLACE MACRO itc_reason(code) AS
     CASE coalesce(code, '')
       WHEN 'P' THEN 'POS and supplier state are same but recipient state is different (P)'
       WHEN 'C' THEN 'Return filed post annual cut-off (C)'
       WHEN '' THEN 'no reason given' ELSE code END`,
  // The GSTIN's check character: each character's value times 1 or 2 alternately, the product's
  // quotient and remainder by 36 summed, and the character that brings the sum to a multiple of 36.
  `CREATE OR REPLACE MACRO check_character(g) AS
     '0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ'[CAST((36 - list_sum([p // 36 + p % 36 FOR p IN
        [(instr('0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ', g[k]) - 1) * (1 + (k + 1) % 2) FOR k IN range(1, 15)]]) % 36)
        % 36 + 1 AS BIGINT)]`,
  `CREATE OR REPLACE MACRO gstin_problem(g) AS
     CASE WHEN g = '' THEN 'no GSTIN'
          WHEN g = 'URP' THEN 'URP: an unregistered supplier'
          WHEN length(g) <> 15 THEN 'invalid GSTIN: ' || length(g) || ' characters where a GSTIN has 15'
          WHEN NOT regexp_full_match(g, '[0-9A-Z]{15}') THEN
            'invalid GSTIN: character ' || (strlen(regexp_extract(g, '^[0-9A-Z]*')) + 1) ||
            ' is not a digit or capital letter'
          WHEN NOT regexp_full_match(left(g, 2), '[0-9][0-9]')
               OR NOT (CAST(left(g, 2) AS INTEGER) BETWEEN 1 AND 38 OR left(g, 2) IN ('97', '99')) THEN
            'invalid GSTIN: ' || left(g, 2) || ' is no state code'
          WHEN right(g, 1) <> check_character(g) THEN
            'invalid GSTIN: the check character is ' || right(g, 1) || ', where these 14 characters give ' ||
            check_character(g)
          ELSE '' END`,
  `CREATE OR REPLACE MACRO head_sum(i, name) AS coalesce(i[name], list_sum([x[name] FOR x IN i.items]), 0.0)`,
];

const full = [
  readJson,
  // The invoices in the order of the file: b2b, then b2ba, each supplier's in turn.
  `CREATE OR REPLACE TEMP TABLE inv AS
     WITH sup AS (
       SELECT 0 AS section, unnest(data.docdata.b2b) AS s, generate_subscripts(data.docdata.b2b, 1) AS sp,
              data.rtnprd AS period FROM doc
       UNION ALL
       SELECT 1, unnest(data.docdata.b2ba), generate_subscripts(data.docdata.b2ba, 1), data.rtnprd FROM doc),
     flat AS (
       SELECT section, sp, period, s.ctin AS ctin, unnest(s.inv) AS i, generate_subscripts(s.inv, 1) AS ip FROM sup)
     SELECT row_number() OVER (ORDER BY section, sp, ip) AS pos, section, period, ctin, i.inum AS inum,
            i.dt AS dt, coalesce(nullif(i.oinum, ''), i.inum) AS oinum,
            coalesce(left(i.itcavl, 1) = 'N', false) AS unavailable,
            i.rsn AS rsn, coalesce(i.rev = 'Y', false) AS reverse_charge,
            head_sum(i, 'igst') + head_sum(i, 'cgst') + head_sum(i, 'sgst') AS tax, head_sum(i, 'cess') AS cess
     FROM flat`,
  // An amendment replaces its supplier's original invoice; the first invoice of a key is the one
  // compared, a later one never is.
  `CREATE OR REPLACE TEMP TABLE statement AS
     SELECT *, row_number() OVER (PARTITION BY inum, ctin ORDER BY pos) > 1 AS repeated
     FROM inv
     WHERE NOT (section = 0 AND (ctin, inum) IN (SELECT (ctin, oinum) FROM inv WHERE section = 1))`,
  readRegister,
  `CREATE OR REPLACE TEMP TABLE classified AS
     WITH lines AS (
       SELECT r.*, trim(coalesce(r."Supplier Invoice No.", ''), ' \t') AS number,
              trim(coalesce(r."GSTIN/UIN", ''), ' \t') AS gstin,
              amount(r."Integrated Tax") + amount(r."Central Tax") + amount(r."State/UT Tax") AS tax
       FROM register r),
     checks AS (SELECT gstin, gstin_problem(gstin) AS problem FROM (SELECT DISTINCT gstin FROM lines))
     SELECT l.*, f.pos AS entry, f.tax AS tax2b, f.cess AS cess2b, f.unavailable, f.rsn, f.reverse_charge,
            f.section, f.inum, f.oinum, c.problem,
            CASE WHEN l.number = '' THEN 'not reconciled' WHEN f.pos IS NULL THEN 'missing'
                 WHEN abs(f.tax - l.tax) < 1.0 THEN 'matched' ELSE 'mismatched' END AS status
     FROM lines l
     LEFT JOIN (SELECT * FROM statement WHERE NOT repeated) f ON l.number = f.inum AND l.gstin = f.ctin
     LEFT JOIN checks c ON l.gstin = c.gstin`,
  `COPY (
     SELECT * EXCLUDE (part, pos) FROM (
       SELECT 0 AS part, pos, * EXCLUDE (pos, number, gstin, tax, entry, tax2b, cess2b, unavailable, rsn,
                                           reverse_charge, section, inum, oinum, problem, status),
              status,
              CASE WHEN status IN ('matched', 'mismatched') THEN plain(tax2b) END AS gstr2b_tax,
              CASE WHEN status IN ('matched', 'mismatched') THEN plain(tax2b - tax) END AS difference,
              CASE WHEN status = 'matched' THEN plain(tax) WHEN status <> 'not reconciled' THEN '0.00' END
                AS eligible_itc,
              CASE WHEN status = 'matched' AND NOT unavailable THEN plain(tax)
                   WHEN status <> 'not reconciled' THEN '0.00' END AS claimable_itc,
              CASE WHEN status IN ('matched', 'mismatched') THEN plain(cess2b) END AS gstr2b_cess,
              CASE status
                WHEN 'not reconciled' THEN 'no invoice number (a total or note line)'
                WHEN 'missing' THEN 'not in GSTR-2B'
                ELSE concat_ws('; ',
                  CASE WHEN status = 'mismatched' THEN 'tax differs by ' || indian(abs(tax2b - tax)) ||
                    ' (GSTR-2B ' || indian(tax2b) || ', books ' || indian(tax) || ')' END,
                  CASE WHEN unavailable THEN 'ITC not available: ' || itc_reason(rsn) END,
                  CASE WHEN reverse_charge THEN 'reverse charge: the tax is yours to pay' END,
                  CASE WHEN section = 1 THEN 'amended in GSTR-2B' ||
                    CASE WHEN oinum <> inum THEN ' (was ' || oinum || ')' ELSE '' END END) END AS reason,
              NULL AS probable_match,
              CASE WHEN status <> 'not reconciled' THEN problem END AS gstin_check
       FROM classified
       UNION ALL BY NAME
       SELECT 1 AS part, pos, inum AS "Supplier Invoice No.", ctin AS "GSTIN/UIN", dt AS "Invoice Date",
              'not in books' AS status, plain(tax) AS gstr2b_tax, plain(cess) AS gstr2b_cess,
              'in GSTR-2B (' || period || '), not in books: ' || indian(tax) || ' of credit unclaimed' ||
              CASE WHEN repeated THEN '; the same number and GSTIN as an earlier GSTR-2B invoice' ELSE '' END ||
              CASE WHEN unavailable THEN '; ITC not available: ' || itc_reason(rsn) ELSE '' END AS reason
       FROM statement s
       WHERE pos NOT IN (SELECT entry FROM classified WHERE entry IS NOT NULL))
     ORDER BY part, pos) TO ${quote(out)} (HEADER, DELIMITER ',')`,
];

const instance = await DuckDBInstance.create(':memory:', { threads: String(threads) });
const db = await instance.connect();
const rows = async (sql) => (await db.runAndReadAll(sql)).getRowObjectsJson();
for (const sql of macros) await db.run(sql);
const statements = workload === 'itc_files' ? full : lean;
const runs = [];
for (let run = 0; run < Number(runsText); ++run) {
  execFileSync('sync');  // no run pays for the dirty pages that an earlier tool left behind
  const start = process.hrtime.bigint();
  for (const sql of statements) await db.run(sql);
  runs.push(Number(process.hrtime.bigint() - start) / 1e6);
}
const reconciled = workload === 'itc_files' ? `status <> 'not reconciled'` : 'true';
const [result] = await rows(`SELECT count(*) FILTER (${reconciled}) AS invoices_processed,
  count(*) FILTER (status = 'matched') AS fully_matched, count(*) FILTER (status = 'missing') AS missing_in_2b,
  count(*) FILTER (status = 'mismatched') AS mismatched,
  round(coalesce(sum(tax) FILTER (status = 'matched'), 0), 2) AS eligible_itc,
  round(coalesce(sum(tax) FILTER (status IN ('missing', 'mismatched')), 0), 2) AS blocked_itc,
  count(DISTINCT gstin) FILTER (status IN ('missing', 'mismatched')) AS defaulting_suppliers FROM classified`);
const [books] = await rows(`SELECT (SELECT count(*) FROM statement) - count(*) AS not_in_books FROM
  (SELECT DISTINCT f.inum, f.ctin FROM statement f JOIN classified c
     ON trim(c."Supplier Invoice No.", ' \t') = f.inum AND c.gstin = f.ctin)`);
result.not_in_books = books.not_in_books;
for (const key of Object.keys(result)) result[key] = Number(result[key]);
const sorted = [...runs].sort((a, b) => a - b);
const median = sorted.length % 2 ? sorted[(sorted.length - 1) / 2]
  : (sorted[sorted.length / 2 - 1] + sorted[sorted.length / 2]) / 2;
console.log(JSON.stringify({ runs_ms: runs, median_ms: median, peak_rss_kb: peakRssKb(), result }));
