"""batch_files.py - the whole-file workloads of vantorell-batch itc and bank: generated files in
the shapes users have (a GSTR-2B download, a purchase register, a bank export), our whole process
timed beside DuckDB and pandas doing the same file to file, every answer checked against ours.

Used by bench/compare (workloads itc_files and bank_files); also runnable alone:
  python3 bench/batch_files.py itc_files|bank_files BATCH WORK SIZE RUNS
"""

import itertools
import json
import os
import random
import re
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ALPHABET = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"
STATES = [27, 29, 33, 7, 24, 9, 19, 36]


def check_character(first_fourteen):
    total = 0
    for i, c in enumerate(first_fourteen):
        product = ALPHABET.index(c) * (1 if i % 2 == 0 else 2)
        total += product // 36 + product % 36
    return ALPHABET[(36 - total % 36) % 36]


def gstin(rng, index):
    letters = "".join(rng.choice("ABCDEFGHIJKLMNOPQRSTUVWXYZ") for _ in range(5))
    base = "%02d%s%04d%s1Z" % (STATES[index % len(STATES)], letters, index % 10000, rng.choice("ABCDEFGHKLP"))
    return base + check_character(base)


def indian(amount):
    """1,23,456.78, as registers and bank exports write amounts."""
    text = "%.2f" % amount
    whole, decimals = text.split(".")
    negative = whole.startswith("-")
    whole = whole.lstrip("-")
    if len(whole) > 3:
        head, tail = whole[:-3], whole[-3:]
        groups = []
        while len(head) > 2:
            groups.insert(0, head[-2:])
            head = head[:-2]
        if head:
            groups.insert(0, head)
        whole = ",".join(groups + [tail])
    return ("-" if negative else "") + whole + "." + decimals


def money_cell(amount):
    text = indian(amount)
    return '"%s"' % text if "," in text else text


# ---------------------------------------------------------------- itc


def odd_gstin(rng, good):
    """A GSTIN as registers get it wrong: each kind of fault the GSTIN check names."""
    kind = rng.randrange(7)
    if kind == 0:
        return ""
    if kind == 1:
        return "URP"
    if kind == 2:
        return good[:14]
    if kind == 3:
        return good[:5].lower() + good[5:]
    if kind == 4:
        return "00" + good[2:]
    if kind == 5:
        return good[:14] + ALPHABET[(ALPHABET.index(good[14]) + 1) % 36]
    return good[:7] + "\u00e9" + good[8:]


def looser_number(number):
    """The same invoice number as another export writes it: other case, other separators, the
    leading zeros of its digits dropped."""
    return re.sub(r"\d+", lambda m: str(int(m.group(0))), number).replace("/", "-").lower()


def amount_cell(rng, amount, odd_share):
    """A register's amount cell: mostly grouped the Indian way, some with "₹", "Rs." or "INR",
    negative ones in parentheses, some spaced out."""
    if amount < 0:
        return '"(%s)"' % indian(-amount)
    if rng.random() >= odd_share:
        return money_cell(amount)
    text = rng.choice(["₹%s", "Rs. %s", "INR %s", " %s ", "%s"]) % indian(amount)
    return '"%s"' % text if "," in text else text


def generate_itc(work, size, seed):
    """A GSTR-2B JSON of `size` invoices (about 200 bytes each) and a register of `size` lines.
    What the reconciliation is sensitive to varies with the seed: the share of matched, mismatched
    and missing lines, keys that repeat, item-level amounts, amendments (some renumbered), ITC not
    available (with each reason or none), reverse charge, cess, the number of suppliers, the
    length of invoice numbers and the order of the register; and what a register gets wrong or
    writes its own way: GSTINs that fail the check, numbers written otherwise (probable matches),
    amounts with "₹", "Rs." or "INR" or in parentheses, cells with spaces around them, total lines
    without an invoice number; and invoices that are in GSTR-2B only."""
    rng = random.Random(seed)
    params = {
        "suppliers": rng.choice([2000, 20000, 100000]),
        "missing": rng.uniform(0.02, 0.15),
        "drift": rng.uniform(0.02, 0.2),
        "repeat": rng.uniform(0.0, 0.02),
        "items": rng.uniform(0.1, 0.6),
        "amended": rng.uniform(0.0, 0.02),
        "not_available": rng.uniform(0.0, 0.05),
        "long_numbers": rng.uniform(0.0, 0.5),
        "shuffled": rng.random() < 0.5,
    }
    # Drawn from a second generator, so that the draws above make the same files they did.
    odd = random.Random(seed + 1)
    params.update({
        "reverse_charge": odd.uniform(0.0, 0.02),
        "cess": odd.uniform(0.0, 0.1),
        "renumbered": odd.uniform(0.0, 0.5),
        "bad_gstin": odd.uniform(0.0, 0.005),
        "looser_number": odd.uniform(0.0, 0.01),
        "odd_amounts": odd.uniform(0.0, 0.05),
        "returns": odd.uniform(0.0, 0.002),
        "spaced": odd.uniform(0.0, 0.01),
        "only_in_gstr2b": odd.uniform(0.0, 0.03),
        "totals": odd.randrange(0, 4),
    })
    tag = "v2_%d_%d" % (size, seed)
    json_path = os.path.join(work, "gstr2b_%s.json" % tag)
    register_path = os.path.join(work, "register_%s.csv" % tag)
    if os.path.exists(json_path) and os.path.exists(register_path):
        return [register_path, json_path], params
    suppliers = [gstin(rng, i) for i in range(params["suppliers"])]
    by_supplier = {}
    books = []
    for n in range(size):
        s = rng.randrange(len(suppliers))
        if params["long_numbers"] > rng.random():
            number = "INV/2024-25/%06d" % n
        else:
            number = "B%d" % n
        if rng.random() < params["repeat"] and books:
            number = books[-1][0]
            s = books[-1][1]
        taxable = round(rng.uniform(100, 500000), 2)
        intra = suppliers[s][:2] == "27"
        igst = 0.0 if intra else round(taxable * 0.18, 2)
        half = round(taxable * 0.09, 2) if intra else 0.0
        cess = round(taxable * 0.01, 2) if odd.random() < params["cess"] else 0
        invoice = {"inum": number, "typ": "R", "dt": "%02d-03-2024" % (n % 28 + 1),
                   "val": round(taxable + igst + 2 * half + cess, 2), "pos": "27",
                   "rev": "Y" if odd.random() < params["reverse_charge"] else "N",
                   "itcavl": "N" if rng.random() < params["not_available"] else "Y"}
        if invoice["itcavl"] == "N":
            invoice["rsn"] = "P"
            reason = odd.randrange(4)
            if reason == 1:
                invoice["rsn"] = "C"
            elif reason == 2:
                del invoice["rsn"]
        amounts = {"txval": taxable, "igst": igst, "cgst": half, "sgst": half, "cess": cess}
        if rng.random() < params["items"]:
            first = round(taxable / 2, 2)
            invoice["items"] = [
                {"num": 1, "rt": 18, "txval": first, "igst": round(igst / 2, 2), "cgst": round(half / 2, 2),
                 "sgst": round(half / 2, 2), "cess": round(cess / 2, 2)},
                {"num": 2, "rt": 18, "txval": round(taxable - first, 2), "igst": round(igst - round(igst / 2, 2), 2),
                 "cgst": round(half - round(half / 2, 2), 2), "sgst": round(half - round(half / 2, 2), 2),
                 "cess": round(cess - round(cess / 2, 2), 2)}]
            amounts = {k: round(sum(item[k] for item in invoice["items"]), 2)
                       for k in ("txval", "igst", "cgst", "sgst", "cess")}
        else:
            invoice.update(amounts)
        section = "b2b"
        if rng.random() < params["amended"]:
            section = "b2ba"
            invoice = dict(invoice, oinum=number, oidt=invoice["dt"])
            original = dict(invoice, igst=round(igst * 1.1, 2)) if "items" not in invoice else dict(invoice)
            original.pop("oinum")
            original.pop("oidt")
            by_supplier.setdefault(("b2b", s), []).append(original)
            if odd.random() < params["renumbered"]:
                # The amendment corrects the number; the books have the corrected one.
                number = number + "-A"
                invoice["inum"] = number
        if rng.random() >= params["missing"]:
            by_supplier.setdefault((section, s), []).append(invoice)
        drift = rng.random() < params["drift"]
        own = dict(amounts)
        if drift:
            own["igst" if igst else "cgst"] += rng.choice([0.5, 1.0, 7.0, -240.0])
        if odd.random() < params["returns"]:
            own = {k: -v if v else v for k, v in own.items()}
        shown_number, shown_gstin = number, suppliers[s]
        if odd.random() < params["bad_gstin"]:
            shown_gstin = odd_gstin(odd, shown_gstin)
        if odd.random() < params["looser_number"]:
            shown_number = looser_number(number)
        if odd.random() < params["spaced"]:
            shown_number, shown_gstin = " %s " % shown_number, "%s\t" % shown_gstin
        books.append((number, s, own, "%02d/03/2024" % (n % 28 + 1), shown_number, shown_gstin))
    # Invoices of GSTR-2B that are in no register line.
    for n in range(int(size * params["only_in_gstr2b"])):
        s = odd.randrange(len(suppliers))
        taxable = round(odd.uniform(100, 50000), 2)
        igst = round(taxable * 0.18, 2)
        by_supplier.setdefault(("b2b", s), []).append(
            {"inum": "X%d" % n, "typ": "R", "dt": "%02d-03-2024" % (n % 28 + 1), "val": round(taxable + igst, 2),
             "pos": "27", "rev": "N", "itcavl": "Y", "txval": taxable, "igst": igst, "cgst": 0, "sgst": 0,
             "cess": 0})
    with open(json_path, "w") as out:
        out.write('{"chksum":"ADFADRGA4GADFADGERER","data":{"gstin":"27AAACV1234A1ZZ","rtnprd":"032024",'
                  '"version":"1.0","gendt":"14-04-2024","docdata":{')
        for k, section in enumerate(("b2b", "b2ba")):
            out.write('%s"%s":[' % ("," if k else "", section))
            first = True
            for (sec, s), invoices in by_supplier.items():
                if sec != section:
                    continue
                out.write(("" if first else ",") + json.dumps(
                    {"ctin": suppliers[s], "trdnm": "Supplier %d" % s, "supfildt": "11-04-2024", "supprd": "032024",
                     "inv": invoices}, separators=(",", ":"), ensure_ascii=False))
                first = False
            out.write("]")
        out.write("}}}")
    order = list(range(len(books)))
    if params["shuffled"]:
        rng.shuffle(order)
    totals = [odd.randrange(len(books) + 1) for _ in range(params["totals"])]
    with open(register_path, "w") as out:
        out.write("Purchase Register,,,,,,,\n1-Mar-2024 to 31-Mar-2024,,,,,,,\n")
        out.write("Supplier Invoice No.,Invoice Date,GSTIN/UIN,Taxable Value,Integrated Tax,Central Tax,"
                  "State/UT Tax,Cess\n")
        for place, i in enumerate(order):
            if place in totals:
                out.write(",,Total,,,,,\n")
            number, s, own, date, shown_number, shown_gstin = books[i]
            cells = [amount_cell(odd, own[k], params["odd_amounts"]) for k in ("txval", "igst", "cgst", "sgst")]
            out.write("%s,%s,%s,%s,%s,%s,%s,%s\n" % (shown_number, date, shown_gstin, *cells, money_cell(own["cess"])))
        if len(books) in totals:
            out.write(",,Total,,,,,\n")
    return [register_path, json_path], params


def write_itc_fixture(work):
    """A small GSTR-2B and register holding, a few lines each, what the generator draws rarely: the
    tolerance's edge, an invoice repeated in GSTR-2B, ITC not available with an unknown reason
    and with none, reverse charge, a renumbered amendment and one with an empty original number,
    three items with cess, tax below a paisa, a negative amount in parentheses, amounts with
    "Rs." and "INR", a total line, cells with spaces, and GSTINs with a character beyond ASCII, a
    state code that is none and no GSTIN at all."""
    json_path = os.path.join(work, "gstr2b_fixture.json")
    register_path = os.path.join(work, "register_fixture.csv")
    first, second = "27AAAPL1234C1Z", "29BBBPL1234C1Z"
    first += check_character(first)
    second += check_character(second)

    def invoice(number, **fields):
        return dict({"inum": number, "dt": "01-03-2024", "itcavl": "Y", "rev": "N", "txval": 100, "igst": 18,
                     "cgst": 0, "sgst": 0, "cess": 0}, **fields)
    items = [{"igst": 0.1, "cess": 0.7}, {"igst": 0.2, "cess": 0.1}, {"igst": 0.3}]
    document = {"data": {"gstin": "27AAACV1234A1ZZ", "rtnprd": "032024", "docdata": {
        "b2b": [{"ctin": first, "inv": [
                    invoice("A1"), invoice("A2", itcavl="N", rsn="X"), invoice("A3", itcavl="T"),
                    invoice("A1", igst=50), {"inum": "A4", "dt": "02-03-2024", "items": items},
                    invoice("A5", igst=1000.5), invoice("A6", rev="Y", itcavl="N"), invoice("A7", igst=0.004)]},
                {"ctin": second, "inv": [invoice("Z9"), invoice("OLD1", igst=99)]}],
        "b2ba": [{"ctin": second, "inv": [invoice("NEW1", oinum="OLD1", rev="Y", itcavl="N", rsn="C"),
                                          invoice("Z9", oinum="")]}]}}}
    with open(json_path, "w", encoding="utf-8") as out:
        json.dump(document, out, ensure_ascii=False)
    lines = [("A1", first, "18.00"), ("A1", first, "19.00"), ("A2", first, "17.01"), ("A3", first, "(18.00)"),
             ("A4", first, "0.60"), ("A5", first, "999.50"), ("A6", first, "Rs.18"), ("A7", first, "0.00"),
             ("NEW1", second, "18"), ("Z9", second, "INR 18"), ("", "", ""), ("A8", first[:13] + "\u00e9", "5"),
             ("A9", "9Q" + first[2:], "5"), ("A10", "  ", "5"), (" A1 ", first, " 18 ")]
    with open(register_path, "w", encoding="utf-8") as out:
        out.write("Supplier Invoice No.,Invoice Date,GSTIN/UIN,Taxable Value,Integrated Tax,Central Tax,"
                  "State/UT Tax,Cess\n")
        for number, supplier, tax in lines:
            out.write('%s,01/03/2024,%s,100,"%s",,0,\n' % (number, supplier, tax))
    return [register_path, json_path]


ITC_SUMMARY = {
    "invoices_processed": r"itc: Invoices Processed: (\d+)",
    "fully_matched": r"itc: Fully Matched Invoices: (\d+)",
    "missing_in_2b": r"itc: Missing in GSTR-2B: (\d+)",
    "mismatched": r"itc: Mismatched: (\d+)",
    "eligible_itc": r"itc: 100% Eligible ITC: ₹([0-9,.]+)",
    "blocked_itc": r"itc: High-Risk Blocked ITC: ₹([0-9,.]+)",
    "defaulting_suppliers": r"itc: Defaulting Suppliers Flagged: (\d+)",
    "not_in_books": r"itc: in GSTR-2B, not in books: (\d+) invoices",
}

BANK_SUMMARY = {
    "entries": r"bank: (\d+) entries from",
    "skipped": r"; (\d+) rows without a date",
    "debits": r"bank: debits ₹([0-9,.]+)",
    "credits": r", credits ₹([0-9,.]+)\n",
    "breaks": r"agree, (\d+) breaks",
}


def parse_summary(text, patterns):
    out = {}
    for name, pattern in patterns.items():
        found = re.search(pattern, text)
        if found:
            value = found.group(1).replace(",", "")
            out[name] = float(value) if "." in value else int(value)
    for head, count in re.findall(r"bank:   ([^:]+): (\d+) entries", text):
        out["entries_" + head] = int(count)
    return out


def run_ours(command, runs):
    """Our whole process: wall time of each run, and the largest resident size of any, which GNU
    time reads from the process itself (a child's own maximum starts with its parent's size)."""
    subprocess.run(command + ["-q"], check=True, capture_output=True)
    timer = "/usr/bin/time" if os.path.exists("/usr/bin/time") else None
    times, peak = [], 0
    for _ in range(runs):
        measured = ([timer, "-f", "%M"] if timer else []) + command + ["-q"]
        os.sync()  # no run pays for the dirty pages that an earlier tool left behind
        start = time.perf_counter()
        done = subprocess.run(measured, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        times.append((time.perf_counter() - start) * 1000)
        if done.returncode != 0:
            raise RuntimeError("%s failed: %s" % (" ".join(command), done.stderr))
        if timer:
            peak = max(peak, int(done.stderr.strip().splitlines()[-1]))
    summary = subprocess.run(command, check=True, capture_output=True, text=True).stderr
    return times, peak or None, summary


def run_peer(command):
    done = subprocess.run(command, capture_output=True, text=True)
    if done.returncode != 0:
        raise RuntimeError("%s failed (%d): %s" % (" ".join(command), done.returncode, done.stderr.strip()))
    return json.loads(done.stdout)


# ---------------------------------------------------------------- bank

NARRATIONS = [
    "UPI-SWIGGY-SWIGGY8@YBL-YESB0YBLUPI-%d", "UPI-ZOMATO LTD-ZOMATO@HDFCBANK-%d",
    "POS 416021XXXXXX1234 AMAZON PAY INDIA %d", "UPI/FLIPKART/ORDER%d", "NEFT CR-ACME LTD-SALARY OCT %d",
    "IB BILLPAY DR-GST PAYMENT CBIC %d", "ACH D- RENT OCT SHREE PROPERTIES %d", "CHQ DEP - CLEARING - %d",
    "NEFT DR-ICIC0000123-BLUEDART EXPRESS %d", "UPI-RAJ STORE-PAYTMQR2810050501%d",
    "IMPS-P2A-%d-RAMESH KUMAR-SBIN0001234-PERSONAL TRANSFER TO FAMILY FOR HOUSEHOLD EXPENSES",
    "TAXI UBER INDIA %d", "ATW-416021XXXXXX1234-S1ANMU%d-MUMBAI",
]


def generate_bank(work, size, seed):
    """An HDFC export of `size` transactions. Varied with the seed: the mix of narrations (and so
    of rules that match early, late or never), their length, the share of credits, balance breaks,
    amounts with and without grouping, and oldest-first or newest-first order."""
    rng = random.Random(seed)
    params = {"credit_share": rng.uniform(0.1, 0.5), "breaks": rng.uniform(0.0, 0.001),
              "newest_first": rng.random() < 0.5, "long_narrations": rng.uniform(0.0, 0.4)}
    path = os.path.join(work, "hdfc_%d_%d.csv" % (size, seed))
    if os.path.exists(path):
        return [path], params
    weights = [rng.random() for _ in NARRATIONS]
    balance = 1_000_000.0
    rows = []
    for n in range(size):
        template = rng.choices(NARRATIONS, weights)[0]
        narration = template % n
        if rng.random() < params["long_narrations"]:
            narration += " REF " + "X" * rng.randrange(20, 120)
        amount = round(rng.uniform(1, 200000), 2)
        credit = rng.random() < params["credit_share"]
        balance = round(balance + (amount if credit else -amount), 2)
        shown = balance
        if rng.random() < params["breaks"]:
            shown = round(balance + 1.0, 2)
        day = 1 + n * 28 // size
        rows.append((day, narration, "%016d" % n, amount, credit, shown))
    if params["newest_first"]:
        rows.reverse()
    with open(path, "w") as out:
        out.write("HDFC BANK Ltd.,,,,,,\nStatement of account: 50100012345678,,,,,,\n,,,,,,\n")
        out.write("Date,Narration,Chq./Ref.No.,Value Dt,Withdrawal Amt.,Deposit Amt.,Closing Balance\n")
        out.write(',Opening Balance,,,,,"10,00,000.00"\n')
        for day, narration, ref, amount, credit, shown in rows:
            date = "%02d/02/24" % day
            out.write("%s,%s,%s,%s,%s,%s,%s\n" % (date, narration, ref, date,
                                                  "" if credit else money_cell(amount),
                                                  money_cell(amount) if credit else "", money_cell(shown)))
        out.write(',Closing Balance,,,,,%s\n' % money_cell(balance))
    return [path], params


# ---------------------------------------------------------------- driver


def close(a, b):
    if isinstance(a, str) or isinstance(b, str):
        return a == b
    return abs(float(a) - float(b)) <= max(0.02, 1e-9 * abs(float(a)))


# The added amount columns, compared as numbers: peers may write "-0.00" where ours writes "0.00".
AMOUNT_COLUMNS = {"gstr2b_tax", "difference", "eligible_itc", "claimable_itc", "gstr2b_cess"}
# Probable matches pair lines one by one in register order, which the peers do not do: the column
# and the reasons' mention of them are left out of the comparison.
SKIPPED_COLUMNS = {"probable_match"}
PROBABLE = re.compile(r"; probably (GSTR-2B invoice|register line) .*$")


def same_amount(a, b):
    if a == "" or b == "":
        return a == b
    try:
        return abs(float(a) - float(b)) < 0.005
    except ValueError:
        return False


def compare_tables(ours_path, theirs_path, most=5):
    """The rows of a peer's table that differ from ours, cell by cell (the first `most` of them
    in words) and how many differ in all; the header and the number of rows must agree."""
    import csv
    wrong, count = [], 0
    with open(ours_path, newline="", encoding="utf-8") as a, open(theirs_path, newline="", encoding="utf-8") as b:
        ours_rows, their_rows = csv.reader(a), csv.reader(b)
        header = next(ours_rows, [])
        their_header = next(their_rows, [])
        if header != their_header:
            return ["header: ours %r, theirs %r" % (header, their_header)], 1
        kinds = ["skip" if h in SKIPPED_COLUMNS else "amount" if h in AMOUNT_COLUMNS else
                 "reason" if h == "reason" else "text" for h in header]
        line = 1
        for mine, theirs in itertools.zip_longest(ours_rows, their_rows):
            line += 1
            if mine is None or theirs is None:
                count += 1
                if len(wrong) < most:
                    wrong.append("line %d: %s" % (line, "ours ends first" if mine is None else "theirs ends first"))
                break
            differing = []
            for k, kind in enumerate(kinds):
                a_cell = mine[k] if k < len(mine) else None
                b_cell = theirs[k] if k < len(theirs) else None
                if kind == "skip":
                    continue
                if kind == "reason" and a_cell is not None:
                    a_cell = PROBABLE.sub("", a_cell)
                if a_cell is None or b_cell is None:
                    same = a_cell == b_cell
                else:
                    same = same_amount(a_cell, b_cell) if kind == "amount" else a_cell == b_cell
                if not same:
                    differing.append("%s ours %r, theirs %r" % (header[k], a_cell, b_cell))
            if len(mine) != len(theirs):
                differing.append("%d cells, theirs %d" % (len(mine), len(theirs)))
            if differing:
                count += 1
                if len(wrong) < most:
                    wrong.append("line %d: %s" % (line, "; ".join(differing)))
    return wrong, count


# Peers that write the whole table ours writes, compared with it row for row; the others (the
# lean DuckDB query, the bank peer) are compared by their summary counts alone.
WHOLE_TABLE = {("itc_files", "duckdb-1"), ("itc_files", "pandas"), ("itc_fixture", "duckdb-1"),
               ("itc_fixture", "pandas")}


def compare(name, batch, work, size, runs, peers, duckdb_script, python, seed):
    """Returns the rows of bench/compare's table, the disagreements in words and the input files.
    Peers named ...-lean run the lean DuckDB query: timed, their summary compared."""
    # Outputs named by the process, so that runs side by side in one folder keep apart.
    tag = "%d" % os.getpid()
    if name in ("itc_files", "itc_fixture"):
        files, params = generate_itc(work, size, seed) if name == "itc_files" else (write_itc_fixture(work), {})
        out = os.path.join(work, "itc_out_%s.csv" % tag)
        ours_command = [batch, "itc", "--register", files[0], "--gstr2b", files[1], "-o", out]
        patterns = ITC_SUMMARY
    else:
        files, params = generate_bank(work, size, seed)
        out = os.path.join(work, "ledger_out_%s.csv" % tag)
        ours_command = [batch, "bank", files[0], "-o", out]
        patterns = BANK_SUMMARY
    print("   parameters: %s" % json.dumps(params), file=sys.stderr)
    results = []
    peer_out = os.path.join(work, "peer_out_%s.csv" % tag)
    try:
        for label, command in (("ours-1", ours_command[:1] + ["--threads", "1"] + ours_command[1:]),
                               ("ours-all", ours_command)):
            times, peak, summary = run_ours(command, runs)
            results.append((label, {"runs_ms": times, "median_ms": statistics.median(times),
                                    "peak_rss_kb": peak, "result": parse_summary(summary, patterns)}))
        ours = results[0][1]["result"]
        wrong = []
        for peer in peers:
            print("== %s: %s" % (name, peer), file=sys.stderr, flush=True)
            if peer.startswith("duckdb"):
                threads = "1" if peer.startswith("duckdb-1") else str(os.cpu_count())
                query = ("itc_files" if name == "itc_fixture" else name) + ("_lean" if peer.endswith("-lean") else "")
                theirs = run_peer(["node", duckdb_script, query, threads, str(runs), peer_out] + files)
            else:
                theirs = run_peer([python, os.path.join(HERE, "pandas_files_peer.py"),
                                   "itc_files" if name == "itc_fixture" else name, str(runs), peer_out] + files)
            for key, value in theirs["result"].items():
                if key not in ours or not close(ours[key], value):
                    wrong.append("%s %s: ours %r, theirs %r" % (peer, key, ours.get(key), value))
            if (name, peer) in WHOLE_TABLE:
                rows, count = compare_tables(out, peer_out)
                if count:
                    wrong.append("%s: %d rows of its table differ from ours:\n     %s" %
                                 (peer, count, "\n     ".join(rows)))
            results.append((peer, theirs))
    finally:
        for path in (out, peer_out):
            if os.path.exists(path):
                os.remove(path)
    return results, wrong, files


if __name__ == "__main__":
    workload, batch_path, work_dir, size_text, runs_text = sys.argv[1:6]
    os.makedirs(work_dir, exist_ok=True)
    rows, disagreements, _ = compare(workload, batch_path, work_dir, int(size_text), int(runs_text),
                                     ["pandas"], os.path.join(HERE, "duckdb_gst_peer.mjs"), "/usr/bin/python3",
                                     20240601)
    for tool, report in rows:
        print(tool, report["median_ms"], report["peak_rss_kb"], report["result"])
    print("\n".join(disagreements) or "every answer agrees")
