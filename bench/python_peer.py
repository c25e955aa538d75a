"""python_peer.py - the masking workload with hashlib and the statement workload with re, in plain
Python, timed like vantorell-bench.

python3 python_peer.py mask|bank RUNS FILE, or join|itc RUNS FILE FILE (with pandas), or
mask_file RUNS OUT FILE (the csv module, file to file); prints one JSON object.
"""

import hashlib
import json
import os
import re
import resource
import statistics
import sys
import time

DEFAULT_SALT = "quorvex_mask_pepper_8413"


def pseudonym(salt, value, prefix):
    return prefix + "_" + hashlib.sha256(salt + value).hexdigest()[:12]


def peak_rss_kb():
    """VmHWM starts afresh at exec; getrusage's maximum carries over the parent's size."""
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss


def mask_records(salt, records):
    out = []
    for table, rid, pan, aadhaar, phone in records:
        digits = [c for c in aadhaar if "0" <= c <= "9"]
        if len(digits) == 12:
            masked_aadhaar = "XXXX-XXXX-" + "".join(digits[8:])
        else:
            masked_aadhaar = pseudonym(salt, aadhaar.encode(), "AADHAAR")
        seed = sum(rid.encode()) % 2**32
        out.append((pseudonym(salt, rid.encode(), table), pseudonym(salt, pan.encode(), "PAN_MASK"),
                    masked_aadhaar, "+91-XXXXX-" + (phone[-4:] if len(phone) > 4 else ""),
                    float(seed + 10000), seed % 200 + 650))
    return out


# Python's own classes: \d is Nd, \s is str.isspace (White_Space and U+001C to U+001F), \w is
# str.isalnum and "_"; the generated statements hold no character where these differ.
STATEMENT_LINE = re.compile(r"(\d{2}[/-]\d{2}[/-]\d{4})\s+([A-Za-z0-9\s/_\-.*#]+?)\s+(?:REF:(\w+))?\s*"
                            r"(?:DR:([0-9,.]+))?\s*(?:CR:([0-9,.]+))?\s+BAL:([0-9,.]+)")
AMOUNT = re.compile(r"[0-9]*\.?[0-9]*")
RULES = [(("PAYTM", "SWIGGY", "ZOMATO"), "Swiggy/Food Delivery", "Staff Welfare & Refreshment"),
         (("AMAZON", "FLIPKART"), "Amazon Marketplace", "Office Supplies & Hardware"),
         (("SALARY", "PAYROLL"), "Employee Payroll", "Salaries & Wages Expense"),
         (("GST", "TAX"), "GST Portal Govt of India", "Statutory GST / Tax Outflow"),
         (("RENT",), "Office Landlord", "Rent Expense")]


def amount(text):
    if text is None:
        return 0.0
    text = text.replace(",", "")
    if not AMOUNT.fullmatch(text) or not any(c.isdigit() for c in text):
        return 0.0
    return float(text)


def categorise(narration):
    upper = narration.upper()
    for keywords, vendor, head in RULES:
        if any(k in upper for k in keywords):
            return vendor, head
    return "General Vendor", "General Administrative Expense"


def transmute(text):
    entries = []
    debits = credits = 0.0
    for line in text.split("\n"):
        if line.endswith("\r"):
            line = line[:-1]
        m = STATEMENT_LINE.search(line.strip())
        if not m:
            continue
        date, narration, reference, debit, credit, balance = m.groups()
        debit, credit, balance = amount(debit), amount(credit), amount(balance)
        debits += debit
        credits += credit
        vendor, head = categorise(narration.strip())
        entries.append((date, narration.strip(), reference, debit, credit, balance, vendor, head,
                        credit if credit > 0 else debit, credit > 0))
    return entries, debits, credits


def bank(runs, path):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    transmute(text)
    runs_ms = []
    for _ in range(runs):
        start = time.perf_counter()
        entries, debits, credits = transmute(text)
        runs_ms.append((time.perf_counter() - start) * 1000)
    digest = hashlib.sha256()
    heads = {}
    for e in entries:
        heads[e[7]] = heads.get(e[7], 0) + 1
        digest.update(("%s\t%s\t%s\t%.17g\t%.17g\t%.17g\t%s\t%s\t%.17g\t%d\n" % (
            e[0], e[1], e[2] or "", e[3], e[4], e[5], e[6], e[7], e[8], 1 if e[9] else 0)).encode())
    result = {"count": len(entries), "total_debits": debits, "total_credits": credits,
              "with_reference": sum(1 for e in entries if e[2] is not None),
              "credit_entries": sum(1 for e in entries if e[9]),
              "ledger_heads": dict(sorted(heads.items())), "dump_sha256": digest.hexdigest()}
    print(json.dumps({"workload": "bank", "runs_ms": runs_ms, "median_ms": statistics.median(runs_ms),
                      "peak_rss_kb": peak_rss_kb(), "result": result}))


def timed(runs, work):
    """As vantorell-bench times: the previous result is released before the clock starts, so
    no run pays for freeing the one before it."""
    work()
    runs_ms = []
    out = None
    for _ in range(runs):
        out = None
        os.sync()  # no run pays for the dirty pages that an earlier tool left behind
        start = time.perf_counter()
        out = work()
        runs_ms.append((time.perf_counter() - start) * 1000)
    return out, runs_ms


def report(workload, runs_ms, result):
    print(json.dumps({"workload": workload, "runs_ms": runs_ms, "median_ms": statistics.median(runs_ms),
                      "peak_rss_kb": peak_rss_kb(), "result": result}))


def pandas_join(runs, left_path, right_path):
    import pandas as pd
    left = pd.read_csv(left_path, dtype=str, keep_default_na=False)
    right = pd.read_csv(right_path, dtype=str, keep_default_na=False)

    def work():  # the last right row of a key wins; an inner merge keeps the left order
        last = right.drop_duplicates("key", keep="last")
        return left.merge(last, on="key", how="inner", sort=False, suffixes=("_l", "_r"))
    joined, runs_ms = timed(runs, work)
    size = lambda column: int(joined[column].str.encode("utf-8").str.len().sum())
    report("join", runs_ms, {
        "left_count": len(left), "right_count": len(right), "joined_count": len(joined),
        "match_rate": len(joined) / len(left) * 100.0,
        "first_key": joined["key"].iloc[0] if len(joined) else "",
        "last_key": joined["key"].iloc[-1] if len(joined) else "",
        "left_payload_bytes": size("c1_l") + size("c2_l"), "right_payload_bytes": size("c1_r") + size("c2_r")})


def pandas_itc(runs, register_path, statement_path):
    import pandas as pd
    keys = ["invoice_number", "supplier_gstin"]
    texts = {"invoice_number": str, "supplier_gstin": str}
    register = pd.read_csv(register_path, dtype=texts, keep_default_na=False)
    statement = pd.read_csv(statement_path, dtype=dict(texts, supplier_filed=str), keep_default_na=False)
    statement["supplier_filed"] = statement["supplier_filed"] == "true"

    def work():  # only the first statement entry of a key counts
        first = statement.drop_duplicates(keys, keep="first")
        first = first.assign(entry_tax=first["igst"] + first["cgst"] + first["sgst"])
        merged = register.merge(first[keys + ["entry_tax", "supplier_filed"]], on=keys, how="left", sort=False)
        tax = register["igst"] + register["cgst"] + register["sgst"]
        missing = merged["entry_tax"].isna().to_numpy()
        matched = ~missing & ((merged["entry_tax"] - tax).abs() < 1.0).to_numpy() & \
            (merged["supplier_filed"] == True).to_numpy()  # noqa: E712
        flagged = merged["supplier_gstin"][~matched].drop_duplicates(keep="first")
        return tax, missing, matched, flagged
    (tax, missing, matched, flagged), runs_ms = timed(runs, work)
    flagged = list(flagged)
    report("itc", runs_ms, {
        "invoices_processed": len(register), "fully_matched": int(matched.sum()),
        "missing_in_2b": int(missing.sum()), "mismatched": int((~missing & ~matched).sum()),
        "eligible_itc": float(tax[matched].sum()), "blocked_itc": float(tax[~matched].sum()),
        "defaulting_suppliers_count": len(flagged), "defaulting_suppliers_first": flagged[:5],
        "defaulting_suppliers_last": flagged[-1] if flagged else ""})


def mask_file(runs, out, path):
    """vantorell-batch mask FILE --id id=clients --pan pan --aadhaar aadhaar --phone phone, file to
    file with the csv module: empty cells stay empty."""
    import csv
    salt = (os.environ.get("VANTORELL_MASK_SALT") or DEFAULT_SALT).encode()

    def aadhaar_mask(value):
        digits = [c for c in value if "0" <= c <= "9"]
        if len(digits) == 12:
            return "XXXX-XXXX-" + "".join(digits[8:])
        return pseudonym(salt, value.encode(), "AADHAAR")

    def work():
        with open(path, newline="", encoding="utf-8") as source, \
                open(out, "w", newline="", encoding="utf-8") as target:
            reader = csv.reader(source, delimiter="\t", quoting=csv.QUOTE_NONE)
            writer = csv.writer(target)
            writer.writerow(next(reader))
            for table, rid, pan, aadhaar, phone in reader:
                writer.writerow([
                    table,
                    pseudonym(salt, rid.encode(), "clients") if rid else "",
                    pseudonym(salt, pan.encode(), "PAN_MASK") if pan else "",
                    aadhaar_mask(aadhaar) if aadhaar else "",
                    ("+91-XXXXX-" + (phone[-4:] if len(phone) > 4 else "")) if phone else ""])
    _, runs_ms = timed(runs, work)
    report("mask_file", runs_ms, {})


def main():
    workload, runs, path = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    if workload == "mask_file":
        return mask_file(runs, path, sys.argv[4])
    if workload == "join":
        return pandas_join(runs, path, sys.argv[4])
    if workload == "itc":
        return pandas_itc(runs, path, sys.argv[4])
    if workload == "bank":
        return bank(runs, path)
    if workload != "mask":
        sys.exit("python_peer: unknown workload " + workload)
    with open(path, encoding="utf-8") as f:
        next(f)
        records = [line.rstrip("\n").split("\t")[:5] for line in f]
    salt = os.environ.get("VANTORELL_MASK_SALT") or DEFAULT_SALT
    salt = salt.encode()
    mask_records(salt, records)
    runs_ms = []
    masked = None
    for _ in range(runs):
        masked = None  # released before the clock starts, as vantorell-bench does
        start = time.perf_counter()
        masked = mask_records(salt, records)
        runs_ms.append((time.perf_counter() - start) * 1000)
    digest = hashlib.sha256()
    for m in masked:
        digest.update(("\t".join(m[:4]) + "\n").encode())
    result = {
        "records": len(masked),
        "aadhaar_pseudonyms": sum(1 for m in masked if m[2].startswith("AADHAAR_")),
        "score_sum": sum(m[5] for m in masked),
        "output_sha256": digest.hexdigest(),
    }
    print(json.dumps({"workload": workload, "runs_ms": runs_ms, "median_ms": statistics.median(runs_ms),
                      "peak_rss_kb": peak_rss_kb(), "result": result}))


if __name__ == "__main__":
    main()
