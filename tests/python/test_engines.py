"""reconcile_itc, hash_join, resolve_entities and the statement reader through the module: each
column reaches the field it names, results come back in row order, and the module's own rules
(missing keys, blank names, the threshold) hold."""

import random
import threading
import time

import numpy as np
import pandas as pd
import pytest

import vantorell


def itc_reference(register, gstr2b):
    """The reconciliation as it is described: first entry of the same key, totals in register
    order, suppliers flagged once in order of first appearance."""
    first = {}
    for e, key in enumerate(zip(gstr2b["invoice_number"], gstr2b["supplier_gstin"])):
        first.setdefault(key, e)
    summary = dict(defaulting_suppliers=[], invoices_processed=0, fully_matched=0, missing_in_2b=0,
                   mismatched=0, eligible_itc=0.0, blocked_itc=0.0)
    verdicts, entries = [], []
    for i, key in enumerate(zip(register["invoice_number"], register["supplier_gstin"])):
        tax = register["igst"][i] + register["cgst"][i] + register["sgst"][i]
        e = first.get(key)
        entries.append(-1 if e is None else e)
        if e is None:
            verdict = "missing"
        else:
            theirs = gstr2b["igst"][e] + gstr2b["cgst"][e] + gstr2b["sgst"][e]
            verdict = "matched" if abs(theirs - tax) < 1.0 and gstr2b["supplier_filed"][e] else "mismatched"
        verdicts.append(verdict)
        if verdict == "matched":
            summary["fully_matched"] += 1
            summary["eligible_itc"] += tax
        else:
            summary["missing_in_2b" if verdict == "missing" else "mismatched"] += 1
            summary["blocked_itc"] += tax
            if key[1] not in summary["defaulting_suppliers"]:
                summary["defaulting_suppliers"].append(key[1])
    summary["invoices_processed"] = len(verdicts)
    return summary, verdicts, entries


SAMPLE_REGISTER = {
    "invoice_number": ["INV-2024-001", "INV-2024-002", "INV-2024-003"],
    "supplier_gstin": ["27AABCT1234F1Z5", "07AAACG5678K1Z2", "29BBBCB9999P1Z8"],
    "taxable_value": [200000.0, 150000.0, 80000.0],
    "igst": [36000.0, 0.0, 14400.0],
    "cgst": [0.0, 13500.0, 0.0],
    "sgst": [0.0, 13500.0, 0.0],
}
SAMPLE_GSTR2B = {
    "invoice_number": ["INV-2024-001", "INV-2024-002"],
    "supplier_gstin": ["27AABCT1234F1Z5", "07AAACG5678K1Z2"],
    "igst": [36000.0, 0.0], "cgst": [0.0, 13500.0], "sgst": [0.0, 13500.0],
    "supplier_filed": [True, False],
}


def test_reconcile_itc_on_the_built_in_registers():
    summary, invoices = vantorell.reconcile_itc(SAMPLE_REGISTER, SAMPLE_GSTR2B)
    assert summary == {"defaulting_suppliers": ["07AAACG5678K1Z2", "29BBBCB9999P1Z8"],
                       "invoices_processed": 3, "fully_matched": 1, "missing_in_2b": 1,
                       "mismatched": 1, "eligible_itc": 36000.0, "blocked_itc": 41400.0}
    assert list(invoices["verdict"]) == ["matched", "mismatched", "missing"]
    assert list(invoices["entry"]) == [0, 1, -1] and invoices["entry"].dtype == np.int64


def generated_itc(seed, count):
    rng = random.Random(seed)
    gstins = ["%02dAABC%04dF1Z%d" % (rng.randrange(38), rng.randrange(10000), k) for k in range(count // 5 + 1)]
    register = {c: [] for c in ("invoice_number", "supplier_gstin", "taxable_value", "igst", "cgst", "sgst")}
    gstr2b = {c: [] for c in ("invoice_number", "supplier_gstin", "igst", "cgst", "sgst", "supplier_filed")}
    for i in range(count):
        number, gstin = "INV-%d" % rng.randrange(count), rng.choice(gstins)
        amounts = [round(rng.uniform(0, 5000), 2) * rng.choice([0, 1]) for _ in range(3)]
        for column, value in zip(register, [number, gstin, round(rng.uniform(0, 1e5), 2)] + amounts):
            register[column].append(value)
        if rng.random() < 0.8:  # a statement entry, sometimes off by a rupee, unfiled or repeated
            if rng.random() < 0.1:
                gstin = gstin.lower()
            shift = rng.choice([0.0, 0.0, 0.99, -0.99, 1.0, 25.0, float("nan")])
            values = [number, gstin, amounts[0] + shift, amounts[1], amounts[2], rng.random() < 0.9]
            for _ in range(rng.choice([1, 1, 1, 2])):
                for column, value in zip(gstr2b, values):
                    gstr2b[column].append(value)
    order = list(range(len(gstr2b["invoice_number"])))
    rng.shuffle(order)
    return register, {c: [v[k] for k in order] for c, v in gstr2b.items()}


@pytest.mark.parametrize("seed", [1, 2, 3])
def test_reconcile_itc_matches_the_plain_algorithm_and_takes_frames(seed):
    register, gstr2b = generated_itc(seed, 3000)
    summary, verdicts, entries = itc_reference(register, gstr2b)
    for reg, stmt in [(register, gstr2b), (pd.DataFrame(register), pd.DataFrame(gstr2b)),
                      ({c: np.asarray(v) for c, v in register.items()}, pd.DataFrame(gstr2b))]:
        got, invoices = vantorell.reconcile_itc(reg, stmt)
        assert got == summary
        assert list(invoices["verdict"]) == verdicts and list(invoices["entry"]) == entries


def test_reconcile_itc_needs_no_taxable_value():
    register = {k: v for k, v in SAMPLE_REGISTER.items() if k != "taxable_value"}
    assert vantorell.reconcile_itc(register, SAMPLE_GSTR2B)[0]["eligible_itc"] == 36000.0


@pytest.mark.parametrize("rule", ["last", "first"])
def test_hash_join_gives_the_rows_a_dictionary_join_gives(rule):
    rng = random.Random(7)
    left = [rng.choice(["k%d" % rng.randrange(500), "", None, "ключ", "K1"]) for _ in range(3000)]
    right = [rng.choice(["k%d" % rng.randrange(500), "", None, "ключ", "k1 "]) for _ in range(2000)]
    index = {}
    for r, key in enumerate(right):
        if key is not None and (rule == "last" or key not in index):
            index[key] = r
    expected = [(l, index[key]) for l, key in enumerate(left) if key is not None and key in index]
    left_rows, right_rows = vantorell.hash_join(pd.Series(left), right, rule=rule)
    assert left_rows.dtype == np.int64 and right_rows.dtype == np.int64
    assert list(zip(left_rows.tolist(), right_rows.tolist())) == expected


def test_hash_join_rows_join_frames():
    orders = pd.DataFrame({"order_id": ["ORD-101", "ORD-102", "ORD-103"],
                           "item": ["Laptop Core i9", "Mechanical Keyboard", "4K Gaming Monitor"]})
    payments = pd.DataFrame({"ref": ["ORD-103", "ORD-101", "ORD-101"], "amount": [42000.0, 1.0, 145000.0]})
    left_rows, right_rows = vantorell.hash_join(orders["order_id"], payments["ref"])
    joined = pd.concat([orders.iloc[left_rows].reset_index(drop=True),
                        payments.iloc[right_rows].reset_index(drop=True)], axis=1)
    assert joined[["order_id", "amount"]].values.tolist() == [["ORD-101", 145000.0], ["ORD-103", 42000.0]]


RELIANCE = (["R1", "R2", "R3", "T1", "T2"],
            ["Reliance Retail Limited", "Reliance Retail Ltd", "Reliance Retail Ltd.",
             "Tata Consultancy Services", "TCS Limited"])


def test_resolve_entities_marks_every_record():
    got = vantorell.resolve_entities(*RELIANCE)
    assert list(got["golden_id"]) == ["GOLDEN_CUST_0001"] * 3 + [None, None]
    assert list(got["canonical_id"]) == ["R1", "R1", "R1", None, None]
    assert got["similarity"].dtype == np.float32
    assert np.isnan(got["similarity"][[0, 3, 4]]).all()
    assert got["similarity"][1] == np.float32(15 / 23) and got["similarity"][2] == np.float32(0.625)


def test_blank_and_missing_names_join_no_cluster():
    got = vantorell.resolve_entities(["A", "B", "C", "D", "E"], ["", " \u3000", None, "x", "x"])
    assert list(got["golden_id"]) == [None, None, None, "GOLDEN_CUST_0001", "GOLDEN_CUST_0001"]


@pytest.mark.parametrize("threshold, joined", [(0.3, True), (0.6, True), (np.float32(0.625), True),
                                               (0.6250001, False), (1, False)])
def test_threshold_is_the_least_similarity_that_joins(threshold, joined):
    got = vantorell.resolve_entities(["a", "b"], ["Reliance Retail Limited", "Reliance Retail Ltd."],
                                     threshold=threshold)
    assert (got["golden_id"][1] is not None) == joined


STATEMENT = ("01/10/2026 UPI/PAYTM/ZOMATO_FOOD DR:450.00 BAL:78000.00\r\n"
             "\n"
             "  05-10/2026   NEFT/SALARY_OCT   REF:AB12 CR:1,20,000.00 BAL:1,98,000.00 trailing\n"
             "07/10/2026 RTGS/GST_TAX_PAYMENT DR:45,000.00 BAL:153000\n"
             "08/10/2026 BAD:LINE DR:1 BAL:2\n"
             "09/10/2026 both DR:1.2.3 CR:5. BAL:.5")


def test_parse_statement_gives_columns_of_the_recognised_lines():
    for text in (STATEMENT, STATEMENT.encode()):
        got = vantorell.parse_statement(text)
        assert list(got["date"]) == ["01/10/2026", "05-10/2026", "07/10/2026", "09/10/2026"]
        assert list(got["narration"]) == ["UPI/PAYTM/ZOMATO_FOOD", "NEFT/SALARY_OCT", "RTGS/GST_TAX_PAYMENT", "both"]
        assert list(got["reference"]) == [None, "AB12", None, None]
        assert got["debit"].tolist() == [450.0, 0.0, 45000.0, 0.0]
        assert got["credit"].tolist() == [0.0, 120000.0, 0.0, 5.0]
        assert got["balance"].tolist() == [78000.0, 198000.0, 153000.0, 0.5]


def test_transmute_totals_and_categorises():
    got = vantorell.transmute(STATEMENT)
    assert got["count"] == 4 and got["total_debits"] == 45450.0 and got["total_credits"] == 120005.0
    entries = got["entries"]
    assert list(entries["vendor"]) == ["Swiggy/Food Delivery", "Employee Payroll",
                                       "GST Portal Govt of India", "General Vendor"]
    assert entries["amount"].tolist() == [450.0, 120000.0, 45000.0, 5.0]
    assert entries["is_credit"].tolist() == [False, True, False, True]
    assert list(got["transactions"]["reference"]) == [None, "AB12", None, None]
    assert vantorell.transmute(b"\xff\xfe not a statement")["count"] == 0


def test_parse_amount_and_categorise_narration_over_columns():
    assert vantorell.parse_amount(["1,20,000.00", "1,2,3", ".5", "5.", "1.2.3", ",", ".", "", "9" * 400]).tolist() == [
        120000.0, 123.0, 0.5, 5.0, 0.0, 0.0, 0.0, 0.0, float("inf")]
    assert np.isnan(vantorell.parse_amount([None])[0])
    got = vantorell.categorise_narration(["salary and tax", "CURRENT", "taxi", "", None, "straße"])
    assert list(got["vendor"]) == ["Employee Payroll", "Office Landlord", "GST Portal Govt of India",
                                   "General Vendor", None, "General Vendor"]
    assert got["ledger_head"][1] == "Rent Expense"


def test_the_gil_is_released_while_an_engine_runs():
    # Names far below the threshold from one another: every pair is compared, for a while.
    rng = random.Random(11)
    names = ["".join(rng.choice("abcdefghij") for _ in range(30)) for _ in range(12000)]
    ids = ["R%d" % i for i in range(len(names))]
    started = threading.Event()
    finished = threading.Event()

    def cluster():
        started.set()
        vantorell.resolve_entities(ids, names, threshold=0.3)
        finished.set()

    worker = threading.Thread(target=cluster)
    worker.start()
    started.wait()
    # Sleeping gives up the GIL; waking needs it back, which only a released engine allows.
    time.sleep(0.1)
    engine_still_running = not finished.is_set()
    worker.join()
    assert engine_still_running, "the engine finished within 0.1 s: give it more work"
