"""The module answers as vantorell-batch does on the same generated files: masks, golden records,
joins, ITC verdicts and the bank ledger."""

import csv
import json
import random

import numpy as np
import pytest

import vantorell

LETTERS = "ABCDEFGHIJKLMNOPQRSTUVWXYZ"


def write_csv(path, header, rows):
    with open(path, "w", encoding="utf-8", newline="") as out:
        writer = csv.writer(out)
        writer.writerow(header)
        writer.writerows(rows)


def read_csv(path):
    with open(path, encoding="utf-8", newline="") as source:
        rows = list(csv.reader(source))
    return rows[0], rows[1:]


def test_masks_are_those_of_vantorell_batch_mask(tmp_path, batch):
    rng = random.Random(5)
    rows = []
    for i in range(2000):
        pan = rng.choice(["".join(rng.choice(LETTERS) for _ in range(5)) + "%04dZ" % i, "", "abcde1234f",
                          "PAN, with \"quotes\"", "पैन-%d" % i])
        aadhaar = rng.choice(["%012d" % rng.randrange(10**12), "1234 5678 %04d" % i, "%011d" % i, "", "x"])
        phone = rng.choice(["98%08d" % i, "12", "", "+91 98 %d" % i, "०९८११"])
        rows.append(["C-%d" % rng.randrange(500), pan, aadhaar, phone])
    source, masked = tmp_path / "customers.csv", tmp_path / "masked.csv"
    write_csv(source, ["id", "pan", "aadhaar", "phone"], rows)
    batch("mask", str(source), "--id", "id=clients", "--pan", "pan", "--aadhaar", "aadhaar",
          "--phone", "phone", "-o", str(masked))
    header, theirs = read_csv(masked)
    assert header == ["id", "pan", "aadhaar", "phone"]
    columns = list(zip(*rows))
    ours = list(zip(vantorell.pseudonym(columns[0], "clients"), vantorell.mask_pan(columns[1]),
                    vantorell.mask_aadhaar(columns[2]), vantorell.mask_phone(columns[3])))
    assert [list(row) for row in ours] == theirs


def test_golden_records_are_those_of_vantorell_batch_dedup(tmp_path, batch):
    rng = random.Random(6)
    stems = ["Reliance Retail", "Mahindra Logistics", "Tata Consultancy Services", "Infosys", "Wipro"]
    forms = ["", " Ltd", " Limited", " Ltd.", " Pvt Ltd", " (India)", " LIMITED"]
    names = [rng.choice([rng.choice(stems) + rng.choice(forms), "", "   ", "\u3000", "ACME " + str(i)])
             for i in range(400)]
    ids = ["V-%d" % i for i in range(len(names))]
    source, golden = tmp_path / "vendors.csv", tmp_path / "golden.csv"
    write_csv(source, ["vendor_code", "name"], zip(ids, names))
    for threshold in ["0.6", "0.45", "0.9"]:
        batch("dedup", str(source), "--id", "vendor_code", "--name", "name", "--threshold", threshold,
              "-o", str(golden))
        header, theirs = read_csv(golden)
        ours = vantorell.resolve_entities(ids, names, threshold=float(threshold))
        assert header[-3:] == ["golden_id", "canonical_id", "similarity"]
        for k, row in enumerate(theirs):
            assert (ours["golden_id"][k] or "") == row[-3]
            assert (ours["canonical_id"][k] or "") == row[-2]
            similarity = ours["similarity"][k]
            assert (np.isnan(similarity) and row[-1] == "") or similarity == np.float32(row[-1])


@pytest.mark.parametrize("first", [False, True])
def test_join_rows_are_those_of_vantorell_batch_join(tmp_path, batch, first):
    rng = random.Random(7)
    left = [["ORD-%d" % rng.randrange(300), "item %d" % i] for i in range(1000)]
    right = [[rng.choice(["ORD-%d" % rng.randrange(300), "", "ord-1"]), "pay %d" % i] for i in range(800)]
    write_csv(tmp_path / "left.csv", ["order_id", "item"], left)
    write_csv(tmp_path / "right.csv", ["ref", "payment"], right)
    flags = ["--first"] if first else []
    done = batch("join", str(tmp_path / "left.csv"), str(tmp_path / "right.csv"), "--left-key", "order_id",
                 "--right-key", "ref", *flags)
    theirs = list(csv.reader(done.stdout.splitlines()))[1:]
    left_rows, right_rows = vantorell.hash_join([r[0] for r in left], [r[0] for r in right],
                                                rule="first" if first else "last")
    assert [left[l] + right[r][1:] for l, r in zip(left_rows, right_rows)] == theirs


def test_itc_verdicts_are_those_of_vantorell_batch_itc(tmp_path, batch):
    rng = random.Random(8)
    gstins = ["%02dAABC%04dF1Z%d" % (rng.randrange(1, 38), rng.randrange(10000), k % 10) for k in range(60)]
    register = {c: [] for c in ("invoice_number", "supplier_gstin", "taxable_value", "igst", "cgst", "sgst")}
    suppliers = {}
    for i in range(1500):
        number, gstin = "INV/%d" % rng.randrange(1200), rng.choice(gstins)
        taxable = round(rng.uniform(100, 200000), 2)
        igst, cgst = (round(taxable * 0.18, 2), 0.0) if rng.random() < 0.5 else (0.0, round(taxable * 0.09, 2))
        for column, value in zip(register, [number, gstin, taxable, igst, cgst, cgst]):
            register[column].append(value)
        if rng.random() < 0.8:
            shift = rng.choice([0.0, 0.0, 0.5, -0.99, 1.0, -3.0])
            suppliers.setdefault(gstin, []).append(
                {"inum": number, "txval": taxable, "igst": igst + shift, "cgst": cgst, "sgst": cgst})
    # The statement's entries in the order of the file: supplier after supplier.
    gstr2b = {c: [] for c in ("invoice_number", "supplier_gstin", "igst", "cgst", "sgst", "supplier_filed")}
    for gstin, invoices in suppliers.items():
        for invoice in invoices:
            for column, value in zip(gstr2b, [invoice["inum"], gstin, invoice["igst"], invoice["cgst"],
                                              invoice["sgst"], True]):
                gstr2b[column].append(value)
    write_csv(tmp_path / "register.csv",
              ["Supplier Invoice No.", "GSTIN/UIN", "Taxable Value", "Integrated Tax", "Central Tax", "State/UT Tax"],
              zip(*(register[c] for c in register)))
    with open(tmp_path / "gstr2b.json", "w") as out:
        json.dump({"data": {"docdata": {"b2b": [{"ctin": g, "inv": inv} for g, inv in suppliers.items()]}}}, out)
    done = batch("itc", "--register", str(tmp_path / "register.csv"), "--gstr2b", str(tmp_path / "gstr2b.json"))
    rows = list(csv.DictReader(done.stdout.splitlines()))
    summary, invoices = vantorell.reconcile_itc(register, gstr2b)
    assert [row["status"] for row in rows[:len(register["invoice_number"])]] == list(invoices["verdict"])
    assert "itc: Mismatched: %d\n" % summary["mismatched"] in done.stderr
    assert "itc: Defaulting Suppliers Flagged: %d " % len(summary["defaulting_suppliers"]) in done.stderr


def test_ledger_is_that_of_vantorell_batch_bank(tmp_path, batch):
    rng = random.Random(9)
    narrations = ["UPI/PAYTM/ZOMATO_FOOD", "NEFT/SALARY_OCT", "RTGS/GST_TAX_PAYMENT", "IMPS/RENT_NOV",
                  "POS/AMAZON*IN", "ATM/CASH#22", "misc  payment"]
    lines = []
    for i in range(300):
        amount = "%s:%s" % (rng.choice(["DR", "CR"]), "{:,.2f}".format(rng.uniform(1, 1e6)))
        reference = rng.choice(["", "REF:UTR%d " % i])
        lines.append("%02d/%02d/2026 %s %s%s BAL:%.2f" % (rng.randrange(1, 29), rng.randrange(1, 13),
                                                         rng.choice(narrations), reference, amount,
                                                         rng.uniform(0, 1e7)))
        if rng.random() < 0.1:
            lines.append("not a statement line")
    text = "\n".join(lines) + "\n"
    (tmp_path / "statement.txt").write_text(text, encoding="utf-8")
    done = batch("bank", str(tmp_path / "statement.txt"), "--format", "lines")
    theirs = list(csv.DictReader(done.stdout.splitlines()))
    ours = vantorell.transmute(text)
    assert ours["count"] == len(theirs)
    entries, transactions = ours["entries"], ours["transactions"]
    for k, row in enumerate(theirs):
        assert row["narration"] == entries["narration"][k]
        assert row["reference"] == (transactions["reference"][k] or "")
        assert row["vendor"] == entries["vendor"][k] and row["ledger_head"] == entries["ledger_head"][k]
        assert (row["debit"], row["credit"]) == ("%.2f" % transactions["debit"][k], "%.2f" % transactions["credit"][k])
