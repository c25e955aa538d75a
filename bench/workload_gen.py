"""workload_gen.py - the benchmark inputs, generated deterministically from a seed and a size."""

import csv
import os
import random
import string

GSTIN_CHECK = string.digits + string.ascii_uppercase


def gstin(rng):
    return "%02d%s%04d%s%sZ%s" % (
        rng.randint(1, 37),
        "".join(rng.choice(string.ascii_uppercase) for _ in range(5)),
        rng.randint(0, 9999),
        rng.choice(string.ascii_uppercase),
        rng.choice("123456789"),
        rng.choice(GSTIN_CHECK),
    )


def money(value):
    """Rupees with at most two decimals, written so that every reader parses the same double."""
    return repr(round(value, 2))


def write_csv(path, header, rows, crlf=False):
    with open(path, "w", newline="", encoding="utf-8") as out:
        writer = csv.writer(out, lineterminator="\r\n" if crlf else "\n")
        writer.writerow(header)
        writer.writerows(rows)


def write_tsv(path, header, rows):
    with open(path, "w", encoding="utf-8") as out:
        out.write("\t".join(header) + "\n")
        for row in rows:
            out.write("\t".join(row) + "\n")


DESCRIPTIONS = ["Laptop Core i9", "Mechanical Keyboard", 'Monitor 27", 4K', "Bolt 3/8 x 2, zinc",
                "Printer toner", "Chair, ergonomic", "USB-C hub", "Desk lamp"]
CHANNELS = ["HDFC Bank", "UPI", "Corporate Card", "NEFT", "ICICI, Mumbai"]


def join_rows(rng, keys):
    left = [[k, rng.choice(DESCRIPTIONS), str(rng.randint(1, 500))] for k in keys]
    return left


def right_row(rng, key):
    amount = rng.randint(100, 50_000_000) / 100
    return [key, "₹{:,.2f}".format(amount), rng.choice(CHANNELS)]


def gen_join_all(folder, size, seed):
    rng = random.Random(seed)
    keys = ["ORD-%08d" % i for i in range(size)]
    rng.shuffle(keys)
    left = join_rows(rng, keys)
    right_keys = keys[:]
    rng.shuffle(right_keys)
    right = [right_row(rng, k) for k in right_keys]
    write_csv(os.path.join(folder, "left.csv"), ["key", "c1", "c2"], left)
    write_csv(os.path.join(folder, "right.csv"), ["key", "c1", "c2"], right, crlf=True)


def gen_join_half(folder, size, seed):
    """Half the left keys find a partner; 5 % of right rows repeat a key, and the last one wins."""
    rng = random.Random(seed)
    keys = ["ORD-%08d" % i for i in range(size)]
    rng.shuffle(keys)
    left = join_rows(rng, keys)
    matching = keys[: size // 2]
    duplicates = size // 20
    others = ["PAY-%08d" % i for i in range(size - len(matching) - duplicates)]
    right = [right_row(rng, k) for k in matching + others]
    right += [right_row(rng, rng.choice(matching)) for _ in range(duplicates)]
    rng.shuffle(right)
    write_csv(os.path.join(folder, "left.csv"), ["key", "c1", "c2"], left)
    write_csv(os.path.join(folder, "right.csv"), ["key", "c1", "c2"], right, crlf=True)


def gen_itc(folder, size, seed):
    """Exact matches, differences of at least and under a rupee, unfiled suppliers, missing
    invoices, lower-case GSTIN decoys, repeated keys whose first entry disagrees, repeated
    register lines and surplus statement entries."""
    rng = random.Random(seed)
    suppliers = [gstin(rng) for _ in range(max(1, size // 20))]
    unfiled = set(rng.sample(suppliers, len(suppliers) * 3 // 100))
    register, statement, pairs = [], [], []
    for i in range(size):
        if register and rng.random() < 0.005:
            register.append(list(rng.choice(register)))  # the same invoice listed twice
            continue
        g = rng.choice(suppliers)
        number = "INV/%02d/%07d" % (i % 12 + 1, i)
        taxable = rng.randint(1000, 5_000_000) / 100
        if rng.random() < 0.5:
            igst, cgst, sgst = round(taxable * 0.18, 2), 0.0, 0.0
        else:
            igst, cgst, sgst = 0.0, round(taxable * 0.09, 2), round(taxable * 0.09, 2)
        register.append([number, g, money(taxable), money(igst), money(cgst), money(sgst)])
        tax = igst + cgst + sgst
        filed = "false" if g in unfiled else "true"
        roll = rng.random()
        if roll < 0.05:
            continue  # missing
        if roll < 0.07:
            statement.append([number, g.lower(), money(igst), money(cgst), money(sgst), filed])
        elif roll < 0.10:
            bad = [number, g, money(tax + rng.uniform(1.0, 500.0)), "0.0", "0.0", filed]
            good = [number, g, money(igst), money(cgst), money(sgst), filed]
            pairs.append((len(statement), len(statement) + 1))
            statement += [bad, good]
        elif roll < 0.18:
            sign = rng.choice([-1.0, 1.0])
            statement.append([number, g, money(tax + sign * rng.uniform(1.0, 1000.0)), "0.0", "0.0", filed])
        elif roll < 0.25:
            statement.append([number, g, money(tax + rng.uniform(-0.99, 0.99)), "0.0", "0.0", filed])
        else:
            statement.append([number, g, money(tax), "0.0", "0.0", filed])  # split differs, totals agree
    for i in range(max(0, size - len(statement))):
        g = rng.choice(suppliers)
        statement.append(["SUR/%07d" % i, g, money(rng.randint(100, 90000) / 100), "0.0", "0.0",
                          rng.choice(["true", "false"])])
    order = list(range(len(statement)))
    rng.shuffle(order)
    place = {entry: at for at, entry in enumerate(order)}
    for bad, good in pairs:  # the disagreeing entry of a repeated key stays first
        if place[bad] > place[good]:
            order[place[bad]], order[place[good]] = good, bad
            place[bad], place[good] = place[good], place[bad]
    write_csv(os.path.join(folder, "register.csv"),
              ["invoice_number", "supplier_gstin", "taxable_value", "igst", "cgst", "sgst"], register)
    write_csv(os.path.join(folder, "gstr2b.csv"),
              ["invoice_number", "supplier_gstin", "igst", "cgst", "sgst", "supplier_filed"],
              [statement[i] for i in order])


def gen_mask(folder, size, seed):
    rng = random.Random(seed)
    tables = ["clients", "users", "vendors", "employees"]
    rows = []
    for i in range(size):
        digits = "".join(rng.choice(string.digits) for _ in range(12))
        kind = rng.random()
        if kind < 0.6:
            aadhaar = digits
        elif kind < 0.75:
            aadhaar = "%s %s %s" % (digits[:4], digits[4:8], digits[8:])
        elif kind < 0.85:
            aadhaar = "%s-%s-%s" % (digits[:4], digits[4:8], digits[8:])
        elif kind < 0.95:
            aadhaar = digits[: rng.choice([10, 11])]
        else:
            aadhaar = digits[:11] + "X"
        phone = "9" + "".join(rng.choice(string.digits) for _ in range(9))
        if rng.random() < 0.01:
            phone = phone[:3]
        pan = "".join(rng.choice(string.ascii_uppercase) for _ in range(5)) + "%04d" % rng.randint(0, 9999) + \
            rng.choice(string.ascii_uppercase)
        rows.append([rng.choice(tables), "CL-%07d" % i, pan, aadhaar, phone])
    write_tsv(os.path.join(folder, "records.tsv"), ["table", "id", "pan", "aadhaar", "phone"], rows)


CORES = ["Reliance", "Tata", "Infosys", "Wipro", "Mahindra", "Bajaj", "Godrej", "Larsen", "Adani",
         "Birla", "Hindustan", "Bharat", "Sun", "Lupin", "Cipla", "Zydus", "Marico", "Dabur", "Havells",
         "Voltas", "Kotak", "Axis", "Shree", "Ambuja", "Ultratech", "Asian", "Berger", "Titan", "Raymond"]
TRADES = ["Retail", "Steel", "Motors", "Textiles", "Pharma", "Chemicals", "Foods", "Traders", "Logistics",
          "Electricals", "Infra", "Cement", "Paints", "Exports", "Agro", "Polymers", "Finance", "Software",
          "Engineering", "Enterprises", "Industries", "Auto Parts", "Packaging", "Jewellers"]
PLACES = ["Mumbai", "Pune", "Delhi", "Chennai", "Kolkata", "Surat", "Indore", "Nagpur", "Kochi", "Jaipur"]
FORMS = ["Limited", "Ltd", "Ltd.", "Pvt Ltd", "Private Limited", "Pvt. Ltd.", "LLP", "& Co", "and Sons", ""]
DEVANAGARI = ["\u0930\u093f\u0932\u093e\u092f\u0902\u0938", "\u091f\u093e\u091f\u093e",
              "\u092d\u093e\u0930\u0924", "\u0936\u094d\u0930\u0940"]


def business_name(rng):
    words = []
    if rng.random() < 0.1:
        words.append(rng.choice(DEVANAGARI))
    words.append(rng.choice(CORES) + ("" if rng.random() < 0.5 else rng.choice(["", "a", "ex", "tron", "ia"])))
    words.append(rng.choice(TRADES))
    if rng.random() < 0.4:
        words.append(rng.choice(PLACES))
    if rng.random() < 0.3:
        words.append("".join(rng.choice(string.ascii_uppercase) for _ in range(rng.randint(2, 4))))
    words.append(rng.choice(FORMS))
    return " ".join(w for w in words if w)


def name_variant(rng, name):
    roll = rng.random()
    if roll < 0.2:  # another legal form
        for form in sorted(FORMS, key=len, reverse=True):
            if form and name.endswith(" " + form):
                return name[: -len(form)] + rng.choice([f for f in FORMS if f])
        return name + " " + rng.choice(FORMS[:3])
    if roll < 0.35:
        return name.upper() if rng.random() < 0.5 else name.lower()
    if roll < 0.5 and len(name) > 4:  # a typo
        at = rng.randrange(len(name) - 1)
        return name[:at] + name[at + 1] + name[at] + name[at + 2:]
    if roll < 0.6 and len(name) > 4:
        at = rng.randrange(len(name))
        return name[:at] + name[at + 1:]
    if roll < 0.7:
        return "M/s " + name
    if roll < 0.8:
        return "  " + name.replace(" ", "  ", 1) + " "
    if roll < 0.9:
        return name.replace("Limited", "Ltd").replace(" and ", " & ")
    return name + rng.choice([".", ",", " (India)", " \u03a3"])


def gen_names(folder, size, seed):
    """Business names in variant clusters of one to six, shuffled; a few short, empty and
    white-space names."""
    rng = random.Random(seed)
    names = []
    while len(names) < size:
        roll = rng.random()
        if roll < 0.01:
            names.append(rng.choice(["", " ", "\u00a0", "AB", "ab", "X", "\u03a3\u03a3"]))
            continue
        base = business_name(rng)
        names.append(base)
        for _ in range(rng.choice([0, 0, 1, 1, 2, 3, 5])):
            names.append(name_variant(rng, base if rng.random() < 0.7 else names[-1]))
    names = names[:size]
    rng.shuffle(names)
    write_tsv(os.path.join(folder, "names.tsv"), ["id", "name"],
              [["V%07d" % i, n.replace("\t", " ")] for i, n in enumerate(names)])


NARRATIONS = ["UPI/SWIGGY/ORDER {n}", "NEFT-AMAZON SELLER SERVICES", "SALARY CREDIT APR", "GST PAYMENT CHALLAN {n}",
              "RENT FOR OFFICE {n}", "IMPS/ZOMATO/{n}", "POS FLIPKART INTERNET", "ATM WDL {n} MG ROAD",
              "NEFT/PAYROLL/BATCH {n}", "TAX REFUND ITD", "ACH/LIC PREMIUM", "UPI/PAYTM/RECHARGE", "CHQ DEP {n}",
              "INT.PD 01-04-2024", "UPI/HDFC BANK/settle_{n}", "BIL*ELECTRICITY #{n}", "neft-local vendor-{n}"]
DEVANAGARI_DIGITS = "\u0966\u0967\u0968\u0969\u096a\u096b\u096c\u096d\u096e\u096f"
SPACES = [" ", "  ", "\t", "\u00a0", "\u2003", " \u3000"]


def indian(value):
    """1,23,45,678.90"""
    whole, frac = ("%.2f" % value).split(".")
    head, tail = whole[:-3], whole[-3:]
    groups = []
    while len(head) > 2:
        groups.insert(0, head[-2:])
        head = head[:-2]
    if head:
        groups.insert(0, head)
    return ",".join(groups + [tail]) + "." + frac if groups else tail + "." + frac


def gen_statement(folder, size, seed):
    """Statement lines with DR, CR and REF parts, Indian and western digit grouping, 3 % lines
    that match nothing, blank and CRLF lines, other scripts' digits in dates and other white
    space between fields."""
    rng = random.Random(seed)
    out = []
    balance = 1_000_000.0
    for i in range(size):
        roll = rng.random()
        if roll < 0.03:
            out.append(rng.choice(["Opening balance brought forward", "Page %d of 40" % i, "----",
                                   "01/04/2024 only a date", "Statement of account \u20b9"]))
            continue
        if roll < 0.04:
            out.append("")
            continue
        day, month = rng.randint(1, 28), rng.randint(1, 12)
        date = "%02d%s%02d%s2024" % (day, rng.choice("/-"), month, rng.choice("/-"))
        if rng.random() < 0.02:
            date = "".join(DEVANAGARI_DIGITS[int(c)] if c.isdigit() else c for c in date)
        narration = rng.choice(NARRATIONS).format(n=rng.randint(1, 99999))
        amount = rng.randint(100, 50_000_000) / 100
        grouping = indian if rng.random() < 0.5 else (lambda v: "{:,.2f}".format(v))
        sp = lambda: rng.choice(SPACES) if rng.random() < 0.05 else " "
        parts = [date, sp(), narration, sp()]
        if rng.random() < 0.4:
            parts += ["REF:%s%d" % (rng.choice(["UTR", "TXN", "CHQ"]), rng.randint(10**6, 10**9)), sp()]
        if rng.random() < 0.65:
            balance -= amount
            parts += ["DR:" + grouping(amount), sp()]
        else:
            balance += amount
            parts += ["CR:" + grouping(amount), sp()]
        parts += ["BAL:" + grouping(abs(balance))]
        line = "".join(parts)
        if rng.random() < 0.1:
            line += "\r"
        out.append(line)
    with open(os.path.join(folder, "statement.txt"), "w", newline="", encoding="utf-8") as f:
        f.write("\n".join(out) + "\n")



# ---------------------------------------------------------------- workloads shaped like real data
# The workloads above keep every key short and every line plain; those below vary what the engines
# are sensitive to: key lengths and keys shared across suppliers, the share of statement lines that
# leave the plain shape, narration lengths, non-ASCII text, name lengths, cluster sizes, typos,
# legal forms and scripts, and the lengths and shapes of the values masked.

STATE_CODES = ["KA", "MH", "TN", "DL", "GJ", "UP", "WB", "TS", "RJ", "KL"]
BRANCHES = ["BLR01", "MUM02", "CHN", "DEL-3", "PUN", "HYD07", "AMD", "KOL1"]
FINANCIAL_YEARS = [("2023-24", "23-24", "2324"), ("2024-25", "24-25", "2425")]


def supplier_numbering(rng):
    """One supplier's way of numbering its invoices: a function of the financial year and the
    serial number, giving 12 to 24 bytes. Many suppliers share a style (and an abbreviation), so
    the same number is issued by many suppliers."""
    abbr = "".join(rng.choice(string.ascii_uppercase) for _ in range(rng.choice([3, 4])))
    state = rng.choice(STATE_CODES)
    branch = rng.choice(BRANCHES)
    styles = [
        lambda fy, n: "INV/%s/%07d" % (fy[0], n),             # INV/2024-25/0001234
        lambda fy, n: "GST/%s/%s/%06d" % (fy[1], state, n),    # GST/24-25/KA/000123
        lambda fy, n: "%s/%s/%05d" % (abbr, fy[1], n),          # ABC/24-25/00123
        lambda fy, n: "%s-%s-%d" % (abbr, fy[0], n),           # RIL-2024-25-123
        lambda fy, n: "TI/%s/%06d" % (fy[0], n),                # TI/2024-25/000123
        lambda fy, n: "SI/%s/%s/%05d" % (fy[1], branch, n),     # SI/24-25/BLR01/00123
        lambda fy, n: "%s/%s/INV/%06d" % (fy[0], abbr, n),     # 2024-25/ABCD/INV/000123
        lambda fy, n: "%s%s%s%08d" % (state, abbr, fy[2], n),   # KAABC242500001234
    ]
    weights = [3, 2, 6, 3, 1, 2, 3, 3]
    return rng.choices(styles, weights)[0]


def supplier_volumes(rng, suppliers, size):
    """Invoices per supplier, heavy-tailed as registers are (a few suppliers bill most), summing
    to `size`."""
    raw = [rng.paretovariate(1.1) for _ in range(suppliers)]
    total = sum(raw)
    counts = [max(1, int(r / total * size)) for r in raw]
    while sum(counts) > size:
        counts[rng.randrange(suppliers)] = max(1, counts[rng.randrange(suppliers)] - 1)
    at = 0
    while sum(counts) < size:
        counts[at % suppliers] += 1
        at += 1
    return counts


def gen_itc_shared(folder, size, seed):
    """Invoice numbers of 12-24 bytes with financial-year strings, each supplier numbering its own
    from 1 in each year, so numbers repeat across suppliers: at a million lines, some 730,000
    distinct numbers among 50,000 suppliers of very different volumes; both sides in random order. The same verdict mix as the
    short-key workload, and decoys that only shared numbers make: an entry of the same number
    under another supplier, numbers that differ in a leading zero."""
    rng = random.Random(seed)
    supplier_count = max(1, size // 20)
    suppliers = [gstin(rng) for _ in range(supplier_count)]
    numbering = [supplier_numbering(rng) for _ in range(supplier_count)]
    volumes = supplier_volumes(rng, supplier_count, size)
    unfiled = set(rng.sample(range(supplier_count), supplier_count * 3 // 100))
    register, statement, pairs = [], [], []
    for s, count in enumerate(volumes):
        g = suppliers[s]
        serial = [0, 0]
        for _ in range(count):
            year = 0 if rng.random() < 0.3 else 1
            serial[year] += 1
            number = numbering[s](FINANCIAL_YEARS[year], serial[year])
            taxable = rng.randint(1000, 5_000_000) / 100
            if rng.random() < 0.5:
                igst, cgst, sgst = round(taxable * 0.18, 2), 0.0, 0.0
            else:
                igst, cgst, sgst = 0.0, round(taxable * 0.09, 2), round(taxable * 0.09, 2)
            register.append([number, g, money(taxable), money(igst), money(cgst), money(sgst)])
            if rng.random() < 0.005:
                register.append(list(register[-1]))  # the same invoice listed twice
            tax = igst + cgst + sgst
            filed = "false" if s in unfiled else "true"
            roll = rng.random()
            if roll < 0.05:
                continue  # missing
            if roll < 0.06:
                # The number under another supplier only, or with a zero dropped: still missing.
                other = suppliers[rng.randrange(supplier_count)]
                statement.append([number if other != g else number.replace("/0", "/", 1), other,
                                  money(igst), money(cgst), money(sgst), filed])
                continue
            if roll < 0.07:
                statement.append([number, g.lower(), money(igst), money(cgst), money(sgst), filed])
            elif roll < 0.10:
                bad = [number, g, money(tax + rng.uniform(1.0, 500.0)), "0.0", "0.0", filed]
                good = [number, g, money(igst), money(cgst), money(sgst), filed]
                pairs.append((len(statement), len(statement) + 1))
                statement += [bad, good]
            elif roll < 0.18:
                sign = rng.choice([-1.0, 1.0])
                statement.append([number, g, money(tax + sign * rng.uniform(1.0, 1000.0)), "0.0", "0.0", filed])
            elif roll < 0.25:
                statement.append([number, g, money(tax + rng.uniform(-0.99, 0.99)), "0.0", "0.0", filed])
            else:
                statement.append([number, g, money(tax), "0.0", "0.0", filed])
    register = register[:size]
    for i in range(max(0, size - len(statement))):  # entries the register does not have
        s = rng.randrange(supplier_count)
        number = numbering[s](FINANCIAL_YEARS[1], volumes[s] + 1 + i % 50)
        statement.append([number, suppliers[s], money(rng.randint(100, 90000) / 100), "0.0", "0.0",
                          rng.choice(["true", "false"])])
    rng.shuffle(register)
    order = list(range(len(statement)))
    rng.shuffle(order)
    place = {entry: at for at, entry in enumerate(order)}
    for bad, good in pairs:  # the disagreeing entry of a repeated key stays first
        if place[bad] > place[good]:
            order[place[bad]], order[place[good]] = good, bad
            place[bad], place[good] = place[good], place[bad]
    write_csv(os.path.join(folder, "register.csv"),
              ["invoice_number", "supplier_gstin", "taxable_value", "igst", "cgst", "sgst"], register)
    write_csv(os.path.join(folder, "gstr2b.csv"),
              ["invoice_number", "supplier_gstin", "igst", "cgst", "sgst", "supplier_filed"],
              [statement[i] for i in order])


def uuid_text(rng):
    """A version-4 UUID as 36 lower-case characters."""
    bits = rng.getrandbits(128)
    bits = (bits & ~(0xF000 << 64)) | (0x4000 << 64)
    bits = (bits & ~(0xC << 60)) | (0x8 << 60)
    text = "%032x" % bits
    return "%s-%s-%s-%s-%s" % (text[:8], text[8:12], text[12:16], text[16:20], text[20:])


def gen_join_keyed(folder, size, seed, make_key):
    """Left keys all distinct and shuffled; 70 % of them on the right, with other keys filling the
    right table and 5 % of its rows repeating a key (the last one wins)."""
    rng = random.Random(seed)
    keys = list(dict.fromkeys(make_key(rng, i) for i in range(size + size // 2)))
    left_keys = keys[:size]
    rng.shuffle(left_keys)
    left = join_rows(rng, left_keys)
    matching = left_keys[: size * 7 // 10]
    duplicates = size // 20
    others = keys[size: size + max(0, size - len(matching) - duplicates)]
    right = [right_row(rng, k) for k in matching + others]
    right += [right_row(rng, rng.choice(matching)) for _ in range(duplicates)]
    rng.shuffle(right)
    write_csv(os.path.join(folder, "left.csv"), ["key", "c1", "c2"], left)
    write_csv(os.path.join(folder, "right.csv"), ["key", "c1", "c2"], right, crlf=True)


def gen_join_uuid(folder, size, seed):
    gen_join_keyed(folder, size, seed, lambda rng, i: uuid_text(rng))


def gen_join_composite(folder, size, seed):
    """Composite keys as a spreadsheet builds them in one cell, GSTIN, invoice number and date
    joined by "|": 33 to 45 bytes, long shared prefixes (a supplier's GSTIN, a year's numbering)."""
    suppliers = [gstin(random.Random(seed + k)) for k in range(max(1, size // 40))]

    def key(rng, i):
        g = suppliers[rng.randrange(len(suppliers))]
        return "%s|INV/2024-25/%07d|2024-%02d-%02d" % (g, i, rng.randint(1, 12), rng.randint(1, 28))
    gen_join_keyed(folder, size, seed, key)



NARRATION_WORDS = ["NEFT", "RTGS", "IMPS", "UPI", "HDFC0001234", "ICIC0000456", "SBIN0009876", "ACME",
                   "TRADING", "PRIVATE", "LIMITED", "INVOICE", "2024-25", "PAYMENT", "AGAINST", "PO",
                   "VENDOR", "SETTLEMENT", "MUMBAI", "BRANCH", "SALARY", "RENT", "GST", "CHALLAN",
                   "REVERSAL", "charges", "ref", "batch", "No.", "#4431", "A/C", "XX1234", "TXN*77"]
ODD_WORDS = ["Société", "Müller", "Øresund", "Ελλάς", "Москва", "Ñandú"]  # letters only, no marks
PREFIXES = ["Txn ", "1 ", "Cr ", "\u092d\u0941\u0917\u0924\u093e\u0928 ", "Value date ", "** "]
NO_MATCH_LINES = ["Opening balance brought forward", "Page {n} of 40", "----", "01/04/2024 only a date",
                  "Statement of account \u20b9", "Closing Balance BAL 1,23,456.00",
                  "\u0916\u093e\u0924\u093e \u0935\u093f\u0935\u0930\u0923 {n}", "Date Narration Ref Debit Credit Balance"]


def long_narration(rng, words):
    out = [rng.choice(["NEFT", "RTGS", "IMPS", "UPI", "ACH", "POS", "BIL"])]
    while len(" ".join(out)) < words:
        out.append(rng.choice(NARRATION_WORDS))
    return rng.choice(["/", " ", "-"]).join(out) if rng.random() < 0.5 else " ".join(out)


def gen_statement_mix(folder, size, seed, odd_share, narration_chars, foreign_share):
    """Statement lines of which `odd_share` leave the plain shape, half of them still statement
    lines (text before the date, a date in other digits, a REF of non-ASCII letters, parts written
    without white space between them) and half not (a UPI handle with "@", narrations in other
    scripts or with "&", headers and footers); narrations of about `narration_chars` characters
    (0: the short ones of the plain workload); `foreign_share` of lines with non-ASCII white space
    between their parts or non-ASCII text after the balance. White-space runs stay short, since the
    pattern as written (and so grep) backtracks through long ones."""
    rng = random.Random(seed)
    out = []
    balance = 5_000_000.0
    for i in range(size):
        day, month = rng.randint(1, 28), rng.randint(1, 12)
        date = "%02d%s%02d%s2024" % (day, rng.choice("/-"), month, rng.choice("/-"))
        if narration_chars:
            narration = long_narration(rng, rng.randint(narration_chars // 2, narration_chars * 3 // 2))
        else:
            narration = rng.choice(NARRATIONS).format(n=rng.randint(1, 99999))
        amount = rng.randint(100, 50_000_000) / 100
        grouping = indian if rng.random() < 0.5 else (lambda v: "{:,.2f}".format(v))
        foreign = rng.random() < foreign_share
        sp = lambda: rng.choice(["\u00a0", "\u2003", "\u3000", " \u00a0"]) if foreign and rng.random() < 0.5 else " "
        reference = None
        if rng.random() < 0.4:
            reference = "%s%d" % (rng.choice(["UTR", "TXN", "CHQ"]), rng.randint(10**6, 10**9))
        debit = rng.random() < 0.65
        balance += -amount if debit else amount
        tail = ""
        if foreign and rng.random() < 0.5:
            tail = rng.choice([" \u20b9", " Cr", " \u091c\u092e\u093e"])
        odd = rng.random() < odd_share
        kind = rng.randrange(8) if odd else -1
        if kind == 4:
            out.append(rng.choice(NO_MATCH_LINES).format(n=i))
            continue
        if kind == 5:
            narration = "UPI/%s@ok%s/%d" % (rng.choice(["ravi.k", "shop", "9876543210"]),
                                             rng.choice(["axis", "hdfcbank", "sbi"]), rng.randint(1, 999))
        elif kind == 6:
            narration = rng.choice(["NEFT/M S RAO & SONS", "\u0930\u093f\u0932\u093e\u092f\u0902\u0938 \u0930\u093f\u091f\u0947\u0932",
                                    "UPI/CAF\u00c9 COFFEE DAY", "POS 5234 ZAR: DUBAI"])
        if kind == 1:
            date = "".join(DEVANAGARI_DIGITS[int(c)] if c.isdigit() else c for c in date)
        if kind == 2:
            reference = rng.choice(ODD_WORDS) + str(rng.randint(1, 9999))
        amount_part = ("DR:" if debit else "CR:") + grouping(amount)
        parts = [date, sp(), narration, sp()]
        if kind == 3:  # columns run together: no white space after the reference or the debit
            if reference:
                parts += ["REF:" + reference + amount_part, sp()]
            else:
                parts += [amount_part + ("CR:0.00" if debit else ""), sp()]
        else:
            if reference:
                parts += ["REF:" + reference, sp()]
            parts += [amount_part, sp()]
        parts += ["BAL:" + grouping(abs(balance)) + tail]
        line = "".join(parts)
        if kind == 0:
            line = rng.choice(PREFIXES) + line
        if kind == 7:  # two statement lines run together, the second one's parts after the first
            line += " %02d/%02d/2024 %s CR:%s BAL:%s" % (day, month, rng.choice(NARRATIONS).format(n=i),
                                                        grouping(amount), grouping(abs(balance) + amount))
        if rng.random() < 0.1:
            line += "\r"
        out.append(line)
    with open(os.path.join(folder, "statement.txt"), "w", newline="", encoding="utf-8") as f:
        f.write("\n".join(out) + "\n")



# Business words in other scripts, as registers written in them hold them (no filler, as typed).
SCRIPT_CORES = {
    "devanagari": ["\u0930\u093f\u0932\u093e\u092f\u0902\u0938", "\u091f\u093e\u091f\u093e", "\u092d\u093e\u0930\u0924",
                   "\u0936\u094d\u0930\u0940", "\u0917\u0923\u0947\u0936", "\u0932\u0915\u094d\u0937\u094d\u092e\u0940",
                   "\u0905\u0902\u092c\u093f\u0915\u093e", "\u0938\u093e\u0908", "\u092e\u0939\u093e\u0932\u0915\u094d\u0937\u094d\u092e\u0940"],
    "tamil": ["\u0bb8\u0bcd\u0bb0\u0bc0", "\u0bae\u0bc1\u0bb0\u0bc1\u0b95\u0ba9\u0bcd", "\u0b9a\u0bc6\u0ba9\u0bcd\u0ba9\u0bc8",
              "\u0bb2\u0b9f\u0bcd\u0b9a\u0bc1\u0bae\u0bbf", "\u0bb5\u0bc7\u0bb2\u0bcd", "\u0b95\u0ba3\u0bc7\u0b9a\u0ba9\u0bcd"],
    "gujarati": ["\u0aaa\u0a9f\u0ac7\u0ab2", "\u0ab6\u0acd\u0ab0\u0ac0", "\u0a85\u0aae\u0ac1\u0ab2", "\u0ab8\u0ac1\u0ab0\u0aa4",
                 "\u0a97\u0aa3\u0ac7\u0ab6", "\u0aae\u0ab9\u0abe\u0ab5\u0ac0\u0ab0"],
}
SCRIPT_TRADES = {
    "devanagari": ["\u091f\u094d\u0930\u0947\u0921\u0930\u094d\u0938", "\u0938\u094d\u091f\u0940\u0932",
                   "\u0915\u092a\u0921\u093c\u093e", "\u090f\u0902\u091f\u0930\u092a\u094d\u0930\u093e\u0907\u091c\u0947\u091c"],
    "tamil": ["\u0b9f\u0bbf\u0bb0\u0bc7\u0b9f\u0bb0\u0bcd\u0bb8\u0bcd", "\u0b8e\u0ba9\u0bcd\u0b9f\u0bb0\u0bcd\u0baa\u0bbf\u0bb0\u0bc8\u0bb8\u0bb8\u0bcd"],
    "gujarati": ["\u0a9f\u0acd\u0ab0\u0ac7\u0aa1\u0ab0\u0acd\u0ab8", "\u0a9f\u0ac7\u0a95\u0acd\u0ab8\u0a9f\u0abe\u0a87\u0ab2"],
}
SCRIPT_FORMS = {
    "devanagari": ["\u0932\u093f\u092e\u093f\u091f\u0947\u0921", "\u092a\u094d\u0930\u093e\u0907\u0935\u0947\u091f \u0932\u093f\u092e\u093f\u091f\u0947\u0921", ""],
    "tamil": ["\u0bb2\u0bbf\u0bae\u0bbf\u0b9f\u0bc6\u0b9f\u0bcd", ""],
    "gujarati": ["\u0ab2\u0abf\u0aae\u0abf\u0a9f\u0ac7\u0aa1", ""],
}
MORE_FORMS = FORMS + ["Pvt. Limited", "Private Ltd", "P. Ltd.", "(P) Ltd", "Limited.", "LTD", "L.L.P.",
                      "Co.", "Corporation", "Corp.", "Inc.", "& Associates", "Brothers", "Bros."]
LONG_WORDS = ["International", "Consolidated", "Manufacturing", "Distributors", "Infrastructure", "Holdings",
              "Technologies", "Solutions", "Services", "Agencies", "Commercial", "Overseas", "Industries",
              "National", "General", "Trading", "Company", "Pharmaceuticals", "Construction", "Wholesale"]


def script_name(rng, script):
    words = [rng.choice(SCRIPT_CORES[script])]
    if rng.random() < 0.6:
        words.append(rng.choice(SCRIPT_CORES[script]))
    words.append(rng.choice(SCRIPT_TRADES[script]))
    if rng.random() < 0.4:
        words.append(rng.choice(PLACES))
    words.append(rng.choice(SCRIPT_FORMS[script]))
    return " ".join(w for w in words if w)


GIVEN_NAMES = ["Venkateshwara", "Lakshmi", "Narasimha", "Ganesh", "Balaji", "Murugan", "Saraswati", "Annapurna",
               "Jagannath", "Mahalaxmi", "Siddhivinayak", "Padmavathi", "Raghavendra", "Kamakshi", "Ambika",
               "Gurukripa", "Sai", "Om", "Jai", "Matruchhaya", "Navkar", "Shubham", "Pragati", "Vardhman"]


SYLLABLES = ["ra", "ma", "sh", "vi", "ka", "ja", "ya", "na", "dha", "la", "ksh", "pra", "su", "de", "va",
             "ri", "ti", "ne", "ko", "bha", "go", "chan", "dra", "har", "an", "ish", "mi", "ta", "pa", "sa",
             "vee", "ru", "ga", "jo", "ni", "ved", "am", "ay", "ur", "sri"]


def brand_word(rng):
    """A distinctive word such as firms are named by, from two to four syllables: tens of
    thousands of them, as a real master holds."""
    return "".join(rng.choice(SYLLABLES) for _ in range(rng.randint(2, 4))).capitalize()


def long_business_name(rng):
    """A legal name of five to nine words, 35 to 100 characters: an honorific now and then, one to
    three distinctive words (a deity's or family name, a brand), one to four trade words, a place
    now and then, the legal form."""
    words = [rng.choice(["Shree", "Sri", "Shri", "New", "The"])] if rng.random() < 0.4 else []
    words += [rng.choice(GIVEN_NAMES + CORES) if rng.random() < 0.3 else brand_word(rng)
              for _ in range(rng.randint(1, 3))]
    words += rng.sample(LONG_WORDS + TRADES, rng.randint(1, 4))
    if rng.random() < 0.5:
        words.append(rng.choice(PLACES))
    words.append(rng.choice(MORE_FORMS))
    return " ".join(w for w in words if w)


def typo(rng, name):
    """One slip of the keyboard on code points: two swapped, one dropped, one doubled, one
    replaced by a neighbour in the alphabet."""
    if len(name) < 5:
        return name
    at = rng.randrange(1, len(name) - 2)
    roll = rng.randrange(4)
    if roll == 0:
        return name[:at] + name[at + 1] + name[at] + name[at + 2:]
    if roll == 1:
        return name[:at] + name[at + 1:]
    if roll == 2:
        return name[:at] + name[at] + name[at:]
    return name[:at] + chr(ord(name[at]) + 1) + name[at + 1:]


def mixed_variant(rng, name, typos):
    roll = rng.random()
    if roll < typos:
        out = typo(rng, name)
        return typo(rng, out) if rng.random() < 0.3 else out
    if roll < typos + 0.2:
        for form in sorted(MORE_FORMS, key=len, reverse=True):
            if form and name.endswith(" " + form):
                return name[: -len(form)] + rng.choice([f for f in MORE_FORMS if f])
        return name + " " + rng.choice(MORE_FORMS[:6])
    if roll < typos + 0.3:
        return name.upper() if rng.random() < 0.5 else name.title()
    if roll < typos + 0.4:
        return rng.choice(["M/s ", "M/S. ", "Messrs "]) + name
    return name_variant(rng, name)


def gen_names_mix(folder, size, seed, make_name, cluster_sizes, typos):
    """Names from `make_name` in variant clusters whose sizes are drawn from `cluster_sizes`,
    variants made with typos at the rate `typos` and otherwise as the plain names' are; shuffled,
    with a few short, empty and white-space names."""
    rng = random.Random(seed)
    names = []
    while len(names) < size:
        if rng.random() < 0.005:
            names.append(rng.choice(["", " ", "\u00a0", "AB", "X", "\u03a3\u03a3"]))
            continue
        base = make_name(rng)
        names.append(base)
        for _ in range(rng.choice(cluster_sizes) - 1):
            names.append(mixed_variant(rng, base if rng.random() < 0.7 else names[-1], typos))
    names = names[:size]
    rng.shuffle(names)
    write_tsv(os.path.join(folder, "names.tsv"), ["id", "name"],
              [["V%07d" % i, n.replace("\t", " ")] for i, n in enumerate(names)])


def gen_names_long(folder, size, seed):
    """Long legal names (five to nine words, 35 to 100 characters), clusters of one to ten."""
    gen_names_mix(folder, size, seed, long_business_name, [1, 1, 1, 2, 2, 3, 4, 6, 10], 0.3)


def indic_or_latin_name(rng):
    roll = rng.random()
    if roll < 0.5:
        return script_name(rng, rng.choice(sorted(SCRIPT_CORES)))
    name = business_name(rng)
    return name if roll < 0.8 else rng.choice(SCRIPT_CORES["devanagari"]) + " " + name


def gen_names_indic(folder, size, seed):
    """Half the names in Devanagari, Tamil or Gujarati (few distinct words, so many trigrams are
    shared widely), some mixing scripts; large clusters (up to 40) of typo-laden variants."""
    gen_names_mix(folder, size, seed, indic_or_latin_name, [1, 1, 2, 3, 5, 8, 12, 20, 40], 0.5)



def aadhaar_text(rng, malformed):
    digits = "".join(rng.choice(string.digits) for _ in range(12))
    if rng.random() < malformed:
        return rng.choice([
            digits[:11], digits + rng.choice(string.digits), digits[:11] + "X", "",
            "".join(DEVANAGARI_DIGITS[int(c)] for c in digits),  # other digits: a pseudonym
            "%s %s %s" % (digits[:4], digits[4:8], digits[8:11]), "VID " + digits + "1234"])
    spaced = "%s %s %s" % (digits[:4], digits[4:8], digits[8:])
    return rng.choice([digits, digits, spaced, spaced.replace(" ", "-"), "Aadhaar: " + digits])


def phone_text(rng):
    number = rng.choice("6789") + "".join(rng.choice(string.digits) for _ in range(9))
    return rng.choice([number, number, "+91 %s %s" % (number[:5], number[5:]), "0" + number,
                       "+91-" + number, number[:3], "", "".join(DEVANAGARI_DIGITS[int(c)] for c in number),
                       "%s / 022-24567890" % number])


def record_id(rng, i, style):
    if style == "long":
        return rng.choice(["CUST/%s/2024-25/%010d" % (rng.choice(STATE_CODES), i),
                           uuid_text(rng), "%s-%s-%07d" % (rng.choice(CORES).upper(), rng.choice(BRANCHES), i),
                           # past one block with the salt: the digest streams
                           "CUSTOMER/%s/%s/2024-25/%012d" % (rng.choice(PLACES).upper(), rng.choice(BRANCHES), i)])
    return rng.choice(["%d" % (10_000_000 + i), "C%d" % i, "CL-%07d" % i, uuid_text(rng)])


def gen_mask_mix(folder, size, seed, id_style, tables, malformed):
    """Customer records with identifiers of `id_style` (long: 25 to 50 bytes, some past one digest
    block with the salt; mixed: numbers, short codes and UUIDs), table names from `tables`, PANs
    in upper or lower case, spaced or empty, Aadhaar numbers of which `malformed` take a pseudonym
    (other digits, too few or too many, letters), and phone numbers in the shapes people type."""
    rng = random.Random(seed)
    rows = []
    for i in range(size):
        pan = "".join(rng.choice(string.ascii_uppercase) for _ in range(5)) + "%04d" % rng.randint(0, 9999) + \
            rng.choice(string.ascii_uppercase)
        roll = rng.random()
        if roll < 0.1:
            pan = pan.lower()
        elif roll < 0.15:
            pan = " " + pan + " "
        elif roll < 0.17:
            pan = ""
        rows.append([rng.choice(tables), record_id(rng, i, id_style), pan, aadhaar_text(rng, malformed),
                     phone_text(rng)])
    write_tsv(os.path.join(folder, "records.tsv"), ["table", "id", "pan", "aadhaar", "phone"], rows)


def gen_mask_long(folder, size, seed):
    gen_mask_mix(folder, size, seed, "long", ["customer_master", "vendor_kyc_records_2024", "employees"], 0.1)


def gen_mask_shapes(folder, size, seed):
    gen_mask_mix(folder, size, seed, "mixed", ["clients", "users", "c"], 0.5)


GENERATORS = {
    "join_all": (gen_join_all, ["left.csv", "right.csv"]),
    "join_half": (gen_join_half, ["left.csv", "right.csv"]),
    "itc": (gen_itc, ["register.csv", "gstr2b.csv"]),
    "bank": (gen_statement, ["statement.txt"]),
    "dedup_20k": (gen_names, ["names.tsv"]),
    "dedup_100k": (gen_names, ["names.tsv"]),
    "mask": (gen_mask, ["records.tsv"]),
    "itc_shared": (gen_itc_shared, ["register.csv", "gstr2b.csv"]),
    "join_uuid": (gen_join_uuid, ["left.csv", "right.csv"]),
    "join_composite": (gen_join_composite, ["left.csv", "right.csv"]),
    "bank_odd": (lambda f, n, s: gen_statement_mix(f, n, s, 0.3, 0, 0.05), ["statement.txt"]),
    "bank_long": (lambda f, n, s: gen_statement_mix(f, n, s, 0.05, 90, 0.02), ["statement.txt"]),
    "bank_unicode": (lambda f, n, s: gen_statement_mix(f, n, s, 0.1, 0, 0.5), ["statement.txt"]),
    "dedup_100k_long": (gen_names_long, ["names.tsv"]),
    "dedup_100k_indic": (gen_names_indic, ["names.tsv"]),
    "mask_long": (gen_mask_long, ["records.tsv"]),
    "mask_shapes": (gen_mask_shapes, ["records.tsv"]),
}


def generate(name, root, size, seed):
    """The files of workload `name` in a folder of their own, made once per size and seed."""
    make, files = GENERATORS[name]
    folder = os.path.join(root, "%s-%d-%d" % (name, size, seed))
    done = os.path.join(folder, ".complete")
    if not os.path.exists(done):
        os.makedirs(folder, exist_ok=True)
        make(folder, size, seed)
        open(done, "w").close()
    return [os.path.join(folder, f) for f in files]
