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


GENERATORS = {
    "join_all": (gen_join_all, ["left.csv", "right.csv"]),
    "join_half": (gen_join_half, ["left.csv", "right.csv"]),
    "itc": (gen_itc, ["register.csv", "gstr2b.csv"]),
    "bank": (gen_statement, ["statement.txt"]),
    "dedup_20k": (gen_names, ["names.tsv"]),
    "dedup_100k": (gen_names, ["names.tsv"]),
    "mask": (gen_mask, ["records.tsv"]),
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
