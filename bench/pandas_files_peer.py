"""pandas_files_peer.py - vantorell-batch itc and bank done with pandas, file to file: the same
rules on the same files, written as an analyst would write them. Each timed run reads the inputs,
computes the table and writes it as CSV.

python3 pandas_files_peer.py itc_files RUNS OUT REGISTER GSTR2B
python3 pandas_files_peer.py bank_files RUNS OUT STATEMENT
Prints one JSON object: runs_ms, median_ms, peak_rss_kb and the answer.
"""

import json
import os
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


# ---------------------------------------------------------------- itc

INVOICE, GSTIN, DATE = "Supplier Invoice No.", "GSTIN/UIN", "Invoice Date"
ALPHABET = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"
ITC_REASONS = {"P": "POS and supplier state are same but recipient state is different (P)",
               "C": "Return filed post annual cut-off (C)", "": "no reason given"}


def register_amounts(column):
    """Amounts as registers write them: grouped either way, with "₹", "Rs." or "INR", negative in
    parentheses or with a minus, blank as zero."""
    text = column.str.replace(r"[,₹\s]|Rs\.|INR", "", regex=True)
    negative = text.str.startswith("(")
    values = text.str.strip("()").replace("", "0").astype(float)
    return values.mask(negative, -values)


def fixed(values):
    """Amounts to paise, as text ("1234.50")."""
    return pd.Series(np.char.mod("%.2f", np.asarray(values, dtype=float)).astype(str), index=values.index,
                     dtype=object)


def indian(values):
    """₹1,23,456.78: the last three digits one group, every two before them another."""
    text = fixed(values.abs())
    grouped = text.str.replace(r"(\d)(?=(?:\d\d)*\d{3}\.)", r"\1,", regex=True)
    sign = pd.Series(np.where((values < 0) & (text != "0.00"), "-", ""), index=values.index)
    return sign + "₹" + grouped


def joined(first, second):
    """Two reasons, either of them empty, joined with "; "."""
    both = (first != "") & (second != "")
    return first + pd.Series(np.where(both, "; ", ""), index=first.index) + second


def itc_reason(codes):
    return codes.map(ITC_REASONS).fillna(codes)


def gstin_problems(gstins):
    """What is wrong with each distinct GSTIN, in words ("" for a valid one): its length, its
    characters, its state code and its check character."""
    g = pd.Series(pd.unique(gstins))
    size = g.str.len()
    well_formed = g.str.fullmatch("[0-9A-Z]{15}")
    state = pd.to_numeric(g.str[:2].where(g.str[:2].str.fullmatch("[0-9][0-9]")), errors="coerce")
    known_state = state.between(1, 38) | state.isin([97, 99])
    expected = pd.Series("", index=g.index)
    if well_formed.any():
        codes = np.frombuffer("".join(g[well_formed]).encode("ascii"), dtype=np.uint8).reshape(-1, 15)
        lookup = np.zeros(256, dtype=np.int64)
        lookup[np.frombuffer(ALPHABET.encode("ascii"), dtype=np.uint8)] = np.arange(36)
        products = lookup[codes[:, :14]] * np.tile([1, 2], 7)
        total = (products // 36 + products % 36).sum(axis=1)
        expected[well_formed] = np.array(list(ALPHABET))[(36 - total % 36) % 36]
    first_bad = g.str.extract("^([0-9A-Z]*)", expand=False).str.len() + 1
    problem = np.select(
        [g == "", g == "URP", size != 15, ~well_formed, ~known_state, g.str[-1] != expected],
        ["no GSTIN", "URP: an unregistered supplier",
         "invalid GSTIN: " + size.astype(str) + " characters where a GSTIN has 15",
         "invalid GSTIN: character " + first_bad.astype(str) + " is not a digit or capital letter",
         "invalid GSTIN: " + g.str[:2] + " is no state code",
         "invalid GSTIN: the check character is " + g.str[-1] + ", where these 14 characters give " + expected],
        "")
    return pd.Series(problem, index=g.values)


def read_statement(json_path):
    """The B2B invoices and their amendments, in the file's order."""
    with open(json_path, encoding="utf-8") as f:
        document = json.load(f)
    data = document.get("data", document)
    docdata = data.get("docdata", data)
    heads = ("igst", "cgst", "sgst", "cess")
    rows = []
    for section in ("b2b", "b2ba"):
        for supplier in docdata.get(section, []):
            ctin = supplier["ctin"]
            for invoice in supplier.get("inv", []):
                items = invoice.get("items", ())
                amounts = [invoice[k] if k in invoice else sum(item.get(k, 0) for item in items) for k in heads]
                rows.append((section, ctin, invoice["inum"], invoice.get("dt", ""), invoice.get("oinum", ""),
                             invoice.get("itcavl", ""), invoice.get("rsn", ""), invoice.get("rev", ""), *amounts))
    statement = pd.DataFrame(rows, columns=["section", "ctin", "inum", "dt", "oinum", "itcavl", "rsn", "rev",
                                            *heads])
    return statement, data.get("rtnprd", "")


def itc(out, register_path, json_path):
    statement, period = read_statement(json_path)
    # An amendment replaces its supplier's original invoice; the first invoice of a key is the
    # one compared, a later one never is.
    amended = statement.section == "b2ba"
    original = statement.oinum.where(statement.oinum != "", statement.inum)
    replaced = pd.MultiIndex.from_arrays([statement.ctin[amended], original[amended]])
    dropped = ~amended & pd.MultiIndex.from_arrays([statement.ctin, statement.inum]).isin(replaced)
    statement = statement[~dropped].reset_index(drop=True)
    statement["original"] = original[~dropped].values
    statement["tax2b"] = statement.igst + statement.cgst + statement.sgst
    statement["repeated"] = statement.duplicated(["inum", "ctin"], keep="first")
    statement["unavailable"] = statement.itcavl.str[:1] == "N"
    statement["entry"] = np.arange(len(statement))

    skip = header_line(register_path, [INVOICE, GSTIN])
    register = pd.read_csv(register_path, skiprows=skip, dtype=str, keep_default_na=False)
    number = register[INVOICE].str.strip(" \t")
    gstin = register[GSTIN].str.strip(" \t")
    tax = (register_amounts(register["Integrated Tax"]) + register_amounts(register["Central Tax"]) +
           register_amounts(register["State/UT Tax"]))
    keyed = pd.DataFrame({"inum": number, "ctin": gstin, "tax": tax})
    first = statement[~statement.repeated]
    merged = keyed.merge(first[["inum", "ctin", "entry", "tax2b", "cess", "unavailable", "rsn", "rev", "section",
                                "original"]], on=["inum", "ctin"], how="left")
    reconciled = number != ""
    found = merged.entry.notna().values
    difference = merged.tax2b - merged.tax
    matched = found & (difference.abs() < 1.0).values
    status = np.select([~reconciled, ~found, matched], ["not reconciled", "missing", "matched"], "mismatched")
    unavailable = found & merged.unavailable.fillna(False).astype(bool).values

    empty = pd.Series("", index=merged.index)
    mismatched = pd.Series(status == "mismatched", index=merged.index)
    differs = empty.copy()
    differs[mismatched] = ("tax differs by " + indian(difference[mismatched].abs()) + " (GSTR-2B " +
                           indian(merged.tax2b[mismatched]) + ", books " + indian(merged.tax[mismatched]) + ")")
    reason = joined(differs, empty.mask(unavailable, "ITC not available: " + itc_reason(merged.rsn.fillna(""))))
    reason = joined(reason, empty.mask(found & (merged.rev == "Y").values, "reverse charge: the tax is yours to pay"))
    was = empty.mask(merged.original != merged.inum, " (was " + merged.original.fillna("") + ")")
    reason = joined(reason, empty.mask(found & (merged.section == "b2ba").values, "amended in GSTR-2B" + was))
    reason = reason.mask(status == "missing", "not in GSTR-2B")
    reason = reason.mask(status == "not reconciled", "no invoice number (a total or note line)")

    table = register.copy()
    table["status"] = status
    table["gstr2b_tax"] = merged.tax2b.values
    table["difference"] = difference.values
    table["eligible_itc"] = np.where(matched, merged.tax, 0.0)
    table["claimable_itc"] = np.where(matched & ~unavailable, merged.tax, 0.0)
    table.loc[~reconciled, ["eligible_itc", "claimable_itc"]] = np.nan
    table["gstr2b_cess"] = merged.cess.values
    table["reason"] = reason.values
    table["probable_match"] = ""
    table["gstin_check"] = gstin.map(gstin_problems(gstin)).where(reconciled, "").values

    # The GSTR-2B invoices that no register line was compared with.
    books = statement[~statement.entry.isin(merged.entry.dropna())]
    unclaimed = ("in GSTR-2B (" + period + "), not in books: " + indian(books.tax2b) + " of credit unclaimed" +
                 np.where(books.repeated, "; the same number and GSTIN as an earlier GSTR-2B invoice", "") +
                 ("; ITC not available: " + itc_reason(books.rsn)).where(books.unavailable, ""))
    extra = pd.DataFrame({INVOICE: books.inum, GSTIN: books.ctin, DATE: books.dt, "status": "not in books",
                          "gstr2b_tax": books.tax2b, "gstr2b_cess": books.cess, "reason": unclaimed})
    pd.concat([table, extra], ignore_index=True)[table.columns].to_csv(out, index=False, float_format="%.2f")

    blocked = reconciled.values & ~matched
    return {
        "invoices_processed": int(reconciled.sum()),
        "fully_matched": int(matched.sum()),
        "missing_in_2b": int((status == "missing").sum()),
        "mismatched": int((status == "mismatched").sum()),
        "eligible_itc": round(float(merged.tax[matched].sum()), 2),
        "blocked_itc": round(float(merged.tax[blocked].sum()), 2),
        "defaulting_suppliers": int(gstin[blocked].nunique()),
        "not_in_books": int(len(books)),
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
        os.sync()  # no run pays for the dirty pages that an earlier tool left behind
        start = time.perf_counter()
        result = work(out, *files)
        times.append((time.perf_counter() - start) * 1000)
    print(json.dumps({"runs_ms": times, "median_ms": statistics.median(times), "peak_rss_kb": peak_rss_kb(),
                      "result": result}))


if __name__ == "__main__":
    main()
