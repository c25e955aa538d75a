"""pandas_files_peer.py - vantorell-batch itc and bank done with pandas, file to file: the same
rules on the same files, written as an analyst would write them. Each timed run reads the inputs,
computes the table and writes it as CSV.

python3 pandas_files_peer.py itc_files RUNS OUT REGISTER GSTR2B
python3 pandas_files_peer.py bank_files RUNS OUT STATEMENT
Prints one JSON object: runs_ms, median_ms, peak_rss_kb and the answer.
"""

import json
import statistics
import sys
import time

import numpy as np
import pandas as pd

RULES = [(("PAYTM", "SWIGGY", "ZOMATO"), "Swiggy/Food Delivery", "Staff Welfare & Refreshment"),
         (("AMAZON", "FLIPKART"), "Amazon Marketplace", "Office Supplies & Hardware"),
         (("SALARY", "PAYROLL"), "Employee Payroll", "Salaries & Wages Expense"),
         (("GST", "TAX"), "GST Portal Govt of India", "Statutory GST / Tax Outflow"),
         (("RENT",), "Office Landlord", "Rent Expense")]


def peak_rss_kb():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def header_line(path, names):
    """The first of the first 30 lines that holds every one of `names`."""
    with open(path, encoding="utf-8-sig") as f:
        for number, line in enumerate(f):
            if number >= 30:
                break
            cells = [c.strip().strip('"').lower() for c in line.split(",")]
            if all(n.lower() in cells for n in names):
                return number
    raise SystemExit("no header in %s" % path)


def amounts(column):
    return column.str.replace(",", "", regex=False).str.strip().replace("", "0").astype(float)


def itc(out, register_path, json_path):
    with open(json_path, encoding="utf-8") as f:
        document = json.load(f)
    data = document.get("data", document)
    docdata = data.get("docdata", data)
    rows = []
    for section in ("b2b", "b2ba"):
        for supplier in docdata.get(section, []):
            for invoice in supplier.get("inv", []):
                if "items" in invoice and "igst" not in invoice:
                    heads = [sum(item.get(k, 0) for item in invoice["items"]) for k in ("igst", "cgst", "sgst")]
                else:
                    heads = [invoice.get(k, 0) for k in ("igst", "cgst", "sgst")]
                rows.append((invoice["inum"], supplier["ctin"], heads[0], heads[1], heads[2], section,
                             invoice.get("oinum", invoice["inum"]), invoice.get("itcavl", "Y")))
    statement = pd.DataFrame(rows, columns=["inum", "ctin", "igst", "cgst", "sgst", "section", "oinum", "itcavl"])
    # An amendment replaces the original of the same supplier and number.
    amended = statement.loc[statement.section == "b2ba", ["ctin", "oinum"]].rename(columns={"oinum": "inum"})
    amended["replaced"] = True
    statement = statement.merge(amended.drop_duplicates(), on=["ctin", "inum"], how="left")
    statement = statement[~((statement.section == "b2b") & statement.replaced.fillna(False).astype(bool))]
    statement["tax2b"] = statement.igst + statement.cgst + statement.sgst
    first = statement.drop_duplicates(["inum", "ctin"], keep="first")

    skip = header_line(register_path, ["Supplier Invoice No.", "GSTIN/UIN"])
    register = pd.read_csv(register_path, skiprows=skip, dtype=str, keep_default_na=False)
    number = register["Supplier Invoice No."].str.strip()
    gstin = register["GSTIN/UIN"].str.strip()
    tax = (amounts(register["Integrated Tax"]) + amounts(register["Central Tax"]) +
           amounts(register["State/UT Tax"]))
    keyed = pd.DataFrame({"inum": number, "ctin": gstin, "tax": tax})
    merged = keyed.merge(first[["inum", "ctin", "tax2b"]], on=["inum", "ctin"], how="left")
    found = merged.tax2b.notna()
    difference = merged.tax2b - merged.tax
    status = np.where(~found, "missing", np.where(difference.abs() < 1.0, "matched", "mismatched"))
    eligible = np.where(status == "matched", merged.tax, 0.0)
    table = register.copy()
    table["status"] = status
    table["gstr2b_tax"] = merged.tax2b.map(lambda v: "" if pd.isna(v) else "%.2f" % v)
    table["difference"] = difference.map(lambda v: "" if pd.isna(v) else "%.2f" % v)
    table["eligible_itc"] = ["%.2f" % v for v in eligible]
    table.to_csv(out, index=False)

    blocked = status != "matched"
    compared = first.merge(keyed[["inum", "ctin"]].drop_duplicates(), on=["inum", "ctin"], how="inner")
    return {
        "invoices_processed": int(len(register)),
        "fully_matched": int((status == "matched").sum()),
        "missing_in_2b": int((status == "missing").sum()),
        "mismatched": int((status == "mismatched").sum()),
        "eligible_itc": round(float(merged.tax[~blocked].sum()), 2),
        "blocked_itc": round(float(merged.tax[blocked].sum()), 2),
        "defaulting_suppliers": int(gstin[blocked].nunique()),
        "not_in_books": int(len(statement) - len(compared)),
    }


def bank(out, path):
    skip = header_line(path, ["Date", "Narration"])
    frame = pd.read_csv(path, skiprows=skip, dtype=str, keep_default_na=False)
    dated = frame["Date"].str.strip().str.match(r"^\d")
    skipped = int((~dated).sum())
    frame = frame[dated].reset_index(drop=True)
    dates = pd.to_datetime(frame["Date"].str.strip(), format="%d/%m/%y")
    debit = (amounts(frame["Withdrawal Amt."]) * 100).round().astype(np.int64)
    credit = (amounts(frame["Deposit Amt."]) * 100).round().astype(np.int64)
    balance = (amounts(frame["Closing Balance"]) * 100).round().astype(np.int64)
    upper = frame["Narration"].str.upper()
    conditions = [upper.str.contains("|".join(words), regex=True) for words, _, _ in RULES]
    vendor = np.select(conditions, [v for _, v, _ in RULES], "General Vendor")
    head = np.select(conditions, [h for _, _, h in RULES], "General Administrative Expense")
    newest_first = len(dates) > 1 and dates.iloc[0] > dates.iloc[-1]
    if newest_first:
        expected = balance.shift(1) - credit.shift(1) + debit.shift(1)
    else:
        expected = balance.shift(1) + credit - debit
    agree = expected == balance
    check = np.where(expected.isna(), "", np.where(agree, "ok", "break"))
    table = pd.DataFrame({"date": dates.dt.strftime("%Y-%m-%d"), "narration": frame["Narration"],
                          "reference": frame["Chq./Ref.No."], "debit": (debit / 100).map("%.2f".__mod__),
                          "credit": (credit / 100).map("%.2f".__mod__),
                          "balance": (balance / 100).map("%.2f".__mod__), "vendor": vendor, "ledger_head": head,
                          "balance_check": check})
    table.to_csv(out, index=False)
    result = {"entries": int(len(table)), "skipped": skipped, "debits": round(int(debit.sum()) / 100, 2),
              "credits": round(int(credit.sum()) / 100, 2), "breaks": int((check == "break").sum())}
    for name, count in pd.Series(head).value_counts().items():
        result["entries_" + name] = int(count)
    return result


def main():
    workload, runs, out, *files = sys.argv[1:]
    work = itc if workload == "itc_files" else bank
    times = []
    result = None
    for _ in range(int(runs)):
        start = time.perf_counter()
        result = work(out, *files)
        times.append((time.perf_counter() - start) * 1000)
    print(json.dumps({"runs_ms": times, "median_ms": statistics.median(times), "peak_rss_kb": peak_rss_kb(),
                      "result": result}))


if __name__ == "__main__":
    main()
