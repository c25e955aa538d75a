"""The workbook workloads of bench/compare, file to file, each beside Python's openpyxl
(Debian's python3-openpyxl) doing the same:

  xlsx_read   a sheet of SIZE rows as Excel saves it (shared strings, styled amounts and dates,
              empty cells, a title row above the header) to CSV: ours `mask --drop`, openpyxl in
              read-only mode with Python's csv; bar 0.1 (ours with all threads over openpyxl)
  xlsx_write  a ledger of SIZE rows to a workbook (dates as dates, amounts in Indian grouping):
              ours `bank` on a bank's CSV export, openpyxl's write-only mode on the same ledger
              read from CSV; bar 0.5

Both outputs of each are read back and compared row for row. Every run is a whole process timed
with its peak resident size.
"""

import csv
import datetime
import os
import random
import subprocess
import sys
import zipfile
from xml.sax.saxutils import escape

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import workload_gen  # noqa: E402

NARRATIONS = ["UPI-SWIGGY-ORDER {n}", "NEFT-SALARY ACME CORP {n}", "ATM CASH WDL {n}",
              "IMPS-RENT-FLAT {n} & co", "POS AMAZON <marketplace> {n}", "CHQ DEP {n}",
              "BIL/ONL/ELECTRICITY MSEDCL {n}", "INT PD {n}", "ACH-D-LIC PREMIUM {n}"]
HEADS = ["Staff Welfare & Refreshment", "Salaries & Wages Expense", "Cash", "Rent Expense",
         "Purchases", "Receipts", "Electricity Expense", "Interest Income", "Insurance"]
BARS = {"xlsx_read": 0.1, "xlsx_write": 0.5}
AMOUNTS = "[>=9999999.995]##\\,##\\,##\\,##0.00;[>=99999.995]##\\,##\\,##0.00;##,##0.00"


def excel_serial(day):
    return (day - datetime.date(1899, 12, 30)).days


def make_excel_shaped(path, size, seed):
    """A workbook as Excel saves one: strings in the shared table (narrations repeating, some
    long, references all different), amounts and dates as styled numbers, debit or credit
    empty on each row, a merged title above the header."""
    rng = random.Random(seed)
    strings, index = [], {}

    def shared(text):
        if text not in index:
            index[text] = len(strings)
            strings.append(text)
        return index[text]

    header = ["Date", "Narration", "Reference", "Debit", "Credit", "Balance", "Ledger head", "Note"]
    rows = ['<row r="1"><c r="A1" t="s"><v>%d</v></c></row>' % shared("Statement of account, 2024-25")]
    rows.append('<row r="2">' + "".join('<c t="s"><v>%d</v></c>' % shared(h) for h in header) + "</row>")
    balance = 1_000_000.0
    start = datetime.date(2024, 4, 1)
    for r in range(3, size + 3):
        day = start + datetime.timedelta(days=rng.randint(0, 364))
        narration = rng.choice(NARRATIONS).format(n=rng.randint(1, 50_000))
        if rng.random() < 0.01:
            narration += " " + "details " * rng.randint(20, 60)
        amount = rng.randint(100, 50_000_000) / 100
        debit = rng.random() < 0.6
        balance += -amount if debit else amount
        cells = ['<c s="1"><v>%d</v></c>' % excel_serial(day),
                 '<c t="s"><v>%d</v></c>' % shared(narration),
                 '<c t="s"><v>%d</v></c>' % shared("UTR%09d" % r)]
        cells.append('<c s="2"><v>%r</v></c>' % amount if debit else '<c s="2"/>')
        cells.append('<c s="2"/>' if debit else '<c s="2"><v>%r</v></c>' % amount)
        cells.append('<c s="2"><v>%r</v></c>' % round(balance, 2))
        cells.append('<c t="s"><v>%d</v></c>' % shared(rng.choice(HEADS)))
        if rng.random() < 0.05:
            cells.append('<c t="inlineStr"><is><t>checked %d</t></is></c>' % r)
        rows.append('<row r="%d">%s</row>' % (r, "".join(cells)))
    main = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
    rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
    package = "http://schemas.openxmlformats.org/package/2006/relationships"
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as book:
        book.writestr("[Content_Types].xml",
                      '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
                      '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
                      '<Default Extension="xml" ContentType="application/xml"/>'
                      '<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>'
                      '<Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>'
                      '<Override PartName="/xl/sharedStrings.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"/>'
                      '<Override PartName="/xl/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/>'
                      '</Types>')
        book.writestr("_rels/.rels", '<Relationships xmlns="%s"><Relationship Id="rId1" Type="%s/officeDocument" '
                                     'Target="xl/workbook.xml"/></Relationships>' % (package, rel))
        book.writestr("xl/workbook.xml", '<workbook xmlns="%s" xmlns:r="%s"><sheets><sheet name="Statement" '
                                         'sheetId="1" r:id="rId1"/></sheets></workbook>' % (main, rel))
        book.writestr("xl/_rels/workbook.xml.rels",
                      '<Relationships xmlns="%s"><Relationship Id="rId1" Type="%s/worksheet" Target="worksheets/sheet1.xml"/>'
                      '<Relationship Id="rId2" Type="%s/sharedStrings" Target="sharedStrings.xml"/>'
                      '<Relationship Id="rId3" Type="%s/styles" Target="styles.xml"/></Relationships>'
                      % (package, rel, rel, rel))
        book.writestr("xl/styles.xml",
                      '<styleSheet xmlns="%s"><numFmts count="1"><numFmt numFmtId="164" formatCode="%s"/></numFmts>'
                      '<fonts count="1"><font/></fonts><fills count="1"><fill><patternFill patternType="none"/></fill></fills><borders count="1"><border/></borders>'
                      '<cellStyleXfs count="1"><xf/></cellStyleXfs><cellXfs count="3"><xf numFmtId="0"/>'
                      '<xf numFmtId="14" applyNumberFormat="1"/><xf numFmtId="164" applyNumberFormat="1"/></cellXfs>'
                      '</styleSheet>' % (main, escape(AMOUNTS, {'"': "&quot;"})))
        book.writestr("xl/sharedStrings.xml", '<sst xmlns="%s" count="%d" uniqueCount="%d">%s</sst>' % (
            main, len(strings), len(strings), "".join("<si><t>%s</t></si>" % escape(s) for s in strings)))
        book.writestr("xl/worksheets/sheet1.xml", '<worksheet xmlns="%s"><sheetData>%s</sheetData></worksheet>'
                      % (main, "".join(rows)))


def make_bank_export(path, size, seed):
    """A bank's CSV export: a title, the header, rows oldest first with a withdrawal or a
    deposit (Indian or western grouping, the other cell empty), a running balance, references
    on some rows and a long narration now and then."""
    rng = random.Random(seed)
    balance = 10_000_000.0
    day = datetime.date(2024, 4, 1)
    with open(path, "w", newline="", encoding="utf-8") as f:
        out = csv.writer(f, lineterminator="\r\n")
        out.writerow(["HDFC BANK Ltd. Statement of account"])
        out.writerow(["Date", "Narration", "Chq./Ref.No.", "Withdrawal Amt.", "Deposit Amt.",
                      "Closing Balance"])
        for r in range(size):
            if rng.random() < 0.01:
                day += datetime.timedelta(days=1)
            narration = rng.choice(NARRATIONS).format(n=rng.randint(1, 50_000))
            if rng.random() < 0.01:
                narration += " " + "details " * rng.randint(20, 60)
            amount = rng.randint(100, 5_000_000) / 100
            grouping = workload_gen.indian if rng.random() < 0.5 else "{:,.2f}".format
            withdrawal = rng.random() < 0.6 and balance > amount
            balance += -amount if withdrawal else amount
            out.writerow([day.strftime("%d/%m/%Y"), narration,
                          "UTR%09d" % r if rng.random() < 0.4 else "",
                          grouping(amount) if withdrawal else "",
                          "" if withdrawal else grouping(amount), grouping(round(balance, 2))])


def generated(work, name, size, seed):
    folder = os.path.join(work, "%s-%d-%d" % (name, size, seed))
    os.makedirs(folder, exist_ok=True)
    done = os.path.join(folder, ".complete")
    if name == "xlsx_read":
        path = os.path.join(folder, "statement.xlsx")
        if not os.path.exists(done):
            make_excel_shaped(path, size, seed)
            open(done, "w").close()
        return [path]
    path = os.path.join(folder, "statement.csv")
    if not os.path.exists(done):
        make_bank_export(path, size, seed)
        open(done, "w").close()
    return [path]


def normalised(rows):
    """Cells as values: a number as its float, so that 1234.5 and 1234.50 agree."""
    out = []
    for row in rows:
        cells = []
        for cell in row:
            try:
                cells.append(float(cell.replace(",", "")) if cell else "")
            except ValueError:
                cells.append(cell)
        while cells and cells[-1] == "":
            cells.pop()
        out.append(cells)
    return out


def read_csv(path):
    with open(path, newline="", encoding="utf-8") as f:
        return list(csv.reader(f))


def run(name, args, batch, python, run_whole, log):
    """Rows of the result table for workload `name`, and whether an answer disagreed."""
    files = generated(args.work, name, args.size, 20240601)
    out_folder = os.path.join(args.work, "outputs")
    os.makedirs(out_folder, exist_ok=True)
    peer = [python, os.path.join(HERE, "workbook_peer.py")]
    env = dict(os.environ, VANTORELL_MASK_SALT="bench-compare-salt")
    results = {}
    if name == "xlsx_read":
        for ours, threads in (("ours-1", "1"), ("ours-all", str(os.cpu_count()))):
            log("== %s: vantorell-batch --threads %s" % (name, threads))
            out = os.path.join(out_folder, "%s-%s.csv" % (name, ours))
            results[ours] = run_whole([batch, "-q", "--threads", threads, "mask", files[0], "--drop",
                                       "Reference", "-o", out], args.runs, env)
            results[ours]["out"] = out
        log("== %s: openpyxl read-only" % name)
        out = os.path.join(out_folder, "%s-openpyxl.csv" % name)
        results["openpyxl"] = run_whole(peer + ["read", files[0], out], args.slow_runs, env)
        results["openpyxl"]["out"] = out
        ours_rows = normalised(read_csv(results["ours-1"]["out"]))
        failed = normalised(read_csv(results["ours-all"]["out"])) != ours_rows or \
            normalised(read_csv(out)) != ours_rows
    else:
        ledger_csv = os.path.join(out_folder, "%s-ledger.csv" % name)
        subprocess.run([batch, "-q", "bank", files[0], "-o", ledger_csv], check=True)
        for ours, threads in (("ours-1", "1"), ("ours-all", str(os.cpu_count()))):
            log("== %s: vantorell-batch --threads %s" % (name, threads))
            out = os.path.join(out_folder, "%s-%s.xlsx" % (name, ours))
            results[ours] = run_whole([batch, "-q", "--threads", threads, "bank", files[0], "-o", out],
                                      args.runs, env)
            results[ours]["out"] = out
        log("== %s: openpyxl write-only" % name)
        out = os.path.join(out_folder, "%s-openpyxl.xlsx" % name)
        results["openpyxl"] = run_whole(peer + ["write", ledger_csv, out], args.slow_runs, env)
        # Both workbooks read back (by us) as CSV and compared with the ledger, its balance_check
        # column left out.
        expected = normalised([row[:8] for row in read_csv(ledger_csv)])
        failed = False
        for tool in ("ours-all", "openpyxl"):
            back = os.path.join(out_folder, "%s-%s-back.csv" % (name, tool))
            source = out if tool == "openpyxl" else results[tool]["out"]
            subprocess.run([batch, "-q", "mask", source, "--sheet", "Ledger", "--drop", "balance_check",
                            "-o", back], check=True, env=env)
            if normalised(read_csv(back)) != expected:
                failed = True
                log("!! %s's workbook does not read back as the ledger" % tool)
    if failed:
        log("!! the answers of %s disagree" % name)
    size_mb = sum(os.path.getsize(f) for f in files) / 1e6
    rows = []
    for tool, report in results.items():
        ratio = bar = None
        if tool == "openpyxl":
            bar = BARS[name]
            ratio = results["ours-all"]["median_ms"] / report["median_ms"]
            tool = "openpyxl (ours-all)"
        rows.append((name, tool, report, ratio, bar, size_mb))
    return rows, failed
