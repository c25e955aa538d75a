"""mask_db_bench.py - the masked copy of an SQLite database: vantorell-batch mask-db against
Python's sqlite3 with hashlib doing the same, and SQLite's own writing of such a copy as the bound.

Used by bench/compare (workloads mask_db and mask_db_keyed); also runnable alone:

  python3 mask_db_bench.py ours|python|bound RUNS SOURCE [BATCH]

Each run writes a fresh copy. Ours is timed as a whole process; the Python peer and the bound time
their own work. Every result carries the SHA-256 of the copy's rows, so that ours and Python's can
be compared.
"""

import hashlib
import json
import os
import random
import statistics
import string
import subprocess
import sys
import time

DEFAULT_SALT = "quorvex_mask_pepper_8413"
OPTIONS = ["--id", "customers.code", "--pan", "customers.pan", "--aadhaar", "customers.aadhaar",
           "--phone", "customers.phone", "--drop", "customers.email"]
MASKED_COLUMNS = "id, code, name, pan, aadhaar, phone, balance"


def schema(keyed):
    # keyed: the masked customer code is a unique key, so SQLite keeps an index of it up to date
    # while the codes change.
    code = "code TEXT NOT NULL UNIQUE" if keyed else "code TEXT NOT NULL"
    return ("CREATE TABLE customers(id INTEGER PRIMARY KEY, %s, name TEXT, pan TEXT, aadhaar TEXT, "
            "phone TEXT, email TEXT, balance REAL)" % code)


def generate(folder, size, seed, keyed):
    """The source database: customers with varied Aadhaar numbers and phones, some rows deleted."""
    import sqlite3
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, "shop-%s-%d-%d.db" % ("keyed" if keyed else "plain", size, seed))
    if os.path.exists(path):
        return path
    rng = random.Random(seed)
    partial = path + ".part"
    if os.path.exists(partial):
        os.remove(partial)
    db = sqlite3.connect(partial)
    db.execute(schema(keyed))
    rows = []
    for i in range(size):
        digits = "".join(rng.choice(string.digits) for _ in range(12))
        kind = rng.random()
        if kind < 0.6:
            aadhaar = digits
        elif kind < 0.8:
            aadhaar = "%s %s %s" % (digits[:4], digits[4:8], digits[8:])
        elif kind < 0.95:
            aadhaar = digits[: rng.choice([10, 11])]
        else:
            aadhaar = None
        phone = "9" + "".join(rng.choice(string.digits) for _ in range(9))
        if rng.random() < 0.01:
            phone = phone[:3]
        pan = "".join(rng.choice(string.ascii_uppercase) for _ in range(5)) + "%04d" % rng.randint(0, 9999) + \
            rng.choice(string.ascii_uppercase)
        rows.append((i + 1, "CL-%07d" % i, "Customer %d" % i, pan if rng.random() < 0.98 else "", aadhaar,
                     phone, "c%d@example.in" % i, round(rng.uniform(0, 1e6), 2)))
    db.executemany("INSERT INTO customers VALUES (?, ?, ?, ?, ?, ?, ?, ?)", rows)
    db.commit()
    db.execute("DELETE FROM customers WHERE id % 50 = 0")
    db.commit()
    db.close()
    os.rename(partial, path)
    return path


def rows_digest(path):
    import sqlite3
    db = sqlite3.connect("file:%s?mode=ro" % path, uri=True)
    columns = [row[1] for row in db.execute("PRAGMA table_info(customers)")]
    digest = hashlib.sha256(repr(columns).encode())
    count = 0
    for row in db.execute("SELECT %s FROM customers ORDER BY id" % MASKED_COLUMNS):
        digest.update(repr(row).encode())
        count += 1
    db.close()
    return {"rows": count, "columns": len(columns), "rows_sha256": digest.hexdigest()}


def peak_rss_kb():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return None


def report(runs_ms, peak_kb, result):
    return {"runs_ms": runs_ms, "median_ms": statistics.median(runs_ms), "peak_rss_kb": peak_kb,
            "result": result}


def salt():
    return os.environ.get("VANTORELL_MASK_SALT") or DEFAULT_SALT


def run_ours(batch, source, runs, work):
    """vantorell-batch mask-db, the whole process, with its peak memory from the kernel."""
    output = os.path.join(work, "ours-masked.db")
    env = dict(os.environ, VANTORELL_MASK_SALT=salt())
    runs_ms, peak = [], 0
    for k in range(runs + 1):  # the first run warms the page cache and is not counted
        os.sync()  # no run pays for the dirty pages that an earlier tool left behind
        start = time.perf_counter()
        child = subprocess.Popen([batch, "-q", "mask-db", source, "-o", output] + OPTIONS, env=env,
                                 stderr=subprocess.PIPE)
        _, status, usage = os.wait4(child.pid, 0)
        elapsed = (time.perf_counter() - start) * 1000
        if status != 0:
            raise RuntimeError("mask-db failed: %s" % child.stderr.read().decode())
        if k > 0:
            runs_ms.append(elapsed)
            peak = max(peak, usage.ru_maxrss)
    return report(runs_ms, peak, rows_digest(output))


def python_mask(source, output, pepper):
    """The same copy with sqlite3 and hashlib: VACUUM INTO, the masks as SQL functions, one
    transaction, the column dropped, VACUUM INTO again."""
    import sqlite3

    def pseudonym(prefix):
        def mask(value):
            if value is None or value == "":
                return value
            text = value if isinstance(value, bytes) else str(value).encode()
            return prefix + "_" + hashlib.sha256(pepper + text).hexdigest()[:12]
        return mask

    def aadhaar(value):
        if value is None or value == "":
            return value
        digits = [c for c in str(value) if "0" <= c <= "9"]
        if len(digits) == 12:
            return "XXXX-XXXX-" + "".join(digits[8:])
        return pseudonym("AADHAAR")(value)

    def phone(value):
        if value is None or value == "":
            return value
        value = str(value)
        return "+91-XXXXX-" + (value[-4:] if len(value) > 4 else "")

    raw = output + ".raw"
    for path in (raw, output):
        if os.path.exists(path):
            os.remove(path)
    src = sqlite3.connect("file:%s?mode=ro" % source, uri=True)
    src.execute("VACUUM INTO ?", (raw,))
    src.close()
    db = sqlite3.connect(raw, isolation_level=None)
    for pragma in ("journal_mode = OFF", "synchronous = OFF", "foreign_keys = OFF"):
        db.execute("PRAGMA " + pragma)
    db.create_function("mask_pan", 1, pseudonym("PAN_MASK"), deterministic=True)
    db.create_function("mask_id", 1, pseudonym("customers"), deterministic=True)
    db.create_function("mask_aadhaar", 1, aadhaar, deterministic=True)
    db.create_function("mask_phone", 1, phone, deterministic=True)
    db.execute("BEGIN")
    db.execute("UPDATE customers SET code = mask_id(code), pan = mask_pan(pan), "
               "aadhaar = mask_aadhaar(aadhaar), phone = mask_phone(phone)")
    db.execute("ALTER TABLE customers DROP COLUMN email")
    db.execute("COMMIT")
    db.execute("VACUUM INTO ?", (output,))
    db.close()
    os.remove(raw)


def run_python(source, runs, work):
    output = os.path.join(work, "python-masked.db")
    pepper = salt().encode()
    python_mask(source, output, pepper)
    runs_ms = []
    for _ in range(runs):
        os.sync()  # no run pays for the dirty pages that an earlier tool left behind
        start = time.perf_counter()
        python_mask(source, output, pepper)
        runs_ms.append((time.perf_counter() - start) * 1000)
    return report(runs_ms, peak_rss_kb(), rows_digest(output))


def bound_copy(source, output, keyed):
    """SQLite's own writing of such a copy: INSERT ... SELECT into the same table, each masked
    column passed through a built-in function, the dropped column left out. hex keeps the
    values' order; pseudonyms scatter them, which costs SQLite dearly where an index holds them,
    so a keyed code takes random bytes of the same length instead."""
    import sqlite3
    if os.path.exists(output):
        os.remove(output)
    db = sqlite3.connect(output, isolation_level=None)
    for pragma in ("journal_mode = OFF", "synchronous = OFF"):
        db.execute("PRAGMA " + pragma)
    db.execute(schema(keyed).replace(", email TEXT", ""))
    db.execute("ATTACH ? AS source", ("file:%s?mode=ro" % source,))
    db.execute("BEGIN")
    code = "'customers_' || lower(hex(randomblob(6)))" if keyed else "hex(code)"
    db.execute("INSERT INTO main.customers SELECT id, %s, name, hex(pan), hex(aadhaar), "
               "hex(phone), balance FROM source.customers" % code)
    db.execute("COMMIT")
    db.close()


def run_bound(source, runs, work, keyed):
    import sqlite3  # noqa: F401  (the URI form of ATTACH needs it enabled; Python's is)
    output = os.path.join(work, "bound-copy.db")
    bound_copy(source, output, keyed)
    runs_ms = []
    for _ in range(runs):
        os.sync()  # no run pays for the dirty pages that an earlier tool left behind
        start = time.perf_counter()
        bound_copy(source, output, keyed)
        runs_ms.append((time.perf_counter() - start) * 1000)
    return report(runs_ms, peak_rss_kb(), {})


def main():
    which, runs, source = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    work = os.path.dirname(os.path.abspath(source))
    keyed = "-keyed-" in os.path.basename(source)
    if which == "ours":
        result = run_ours(sys.argv[4], source, runs, work)
    elif which == "python":
        result = run_python(source, runs, work)
    elif which == "bound":
        result = run_bound(source, runs, work, keyed)
    else:
        sys.exit("mask_db_bench: ours, python or bound")
    print(json.dumps(result))


if __name__ == "__main__":
    main()
