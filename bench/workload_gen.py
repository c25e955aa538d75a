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


GENERATORS = {
    "join_all": (gen_join_all, ["left.csv", "right.csv"]),
    "join_half": (gen_join_half, ["left.csv", "right.csv"]),
    "itc": (gen_itc, ["register.csv", "gstr2b.csv"]),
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
