"""Wrong types, lengths and values raise TypeError or ValueError naming the argument; random
inputs of every kind raise nothing else and never bring the interpreter down."""

import random

import numpy as np
import pandas as pd
import pytest

import vantorell

REGISTER = {"invoice_number": ["I1", "I2"], "supplier_gstin": ["G1", "G2"],
            "igst": [1.0, 2.0], "cgst": [0.0, 0.0], "sgst": [0.0, 0.0]}
GSTR2B = {"invoice_number": ["I1"], "supplier_gstin": ["G1"], "igst": [1.0], "cgst": [0.0],
          "sgst": [0.0], "supplier_filed": [True]}


def changed(table, **columns):
    out = dict(table)
    for name, value in columns.items():
        if value is None:
            del out[name]
        else:
            out[name] = value
    return out


CASES = [
    # (call, error, message start)
    (lambda: vantorell.pseudonym("ABCDE1234F", "p"), TypeError, "values must be"),
    (lambda: vantorell.pseudonym([1], "p"), TypeError, r"values\[0\] is int"),
    (lambda: vantorell.pseudonym(["a", b"b"], "p"), TypeError, r"values\[1\] is bytes"),
    (lambda: vantorell.pseudonym(["ok", "\ud800"], "p"), ValueError, r"values\[1\] is not valid text"),
    (lambda: vantorell.pseudonym(np.array([b"x"]), "p"), TypeError, "values holds bytes"),
    (lambda: vantorell.pseudonym(np.array([1.5]), "p"), TypeError, "values must hold str"),
    (lambda: vantorell.pseudonym(np.array([["a"]]), "p"), ValueError, "values must be one-dimensional"),
    (lambda: vantorell.pseudonym({"a": 1}, "p"), TypeError, "values must be"),
    (lambda: vantorell.pseudonym(["a"], None), TypeError, "prefix must be a str"),
    (lambda: vantorell.pseudonym(["a"], "p", threads=0), ValueError, "threads must be at least 1"),
    (lambda: vantorell.mask_pan(["a"], threads=1.5), TypeError, "threads must be an int"),
    (lambda: vantorell.mask_aadhaar(["a"], threads=True), TypeError, "threads must be an int"),
    (lambda: vantorell.mask_phone([object()]), TypeError, r"values\[0\] is object"),
    (lambda: vantorell.mask_phone(["1"], dtype="bytes"), ValueError, "dtype must be object or str"),
    (lambda: vantorell.pseudonym(["1"], "p", dtype=np.str_), ValueError, "dtype must be object or str"),
    (lambda: vantorell.hash_join(["a"], ["a"], rule="middle"), ValueError, "rule must be"),
    (lambda: vantorell.hash_join(["a"], ["a"], rule=1), TypeError, "rule must be a str"),
    (lambda: vantorell.hash_join(["a"], [2]), TypeError, r"right_keys\[0\] is int"),
    (lambda: vantorell.hash_join(5, ["a"]), TypeError, "left_keys must be"),
    (lambda: vantorell.resolve_entities(["a"], ["x", "y"]), ValueError, "names has 2 values and ids 1"),
    (lambda: vantorell.resolve_entities([None], ["x"]), TypeError, r"ids\[0\] is missing"),
    (lambda: vantorell.resolve_entities(["a"], ["x"], threshold=0.29), ValueError, "threshold must be from 0.3 to 1.0"),
    (lambda: vantorell.resolve_entities(["a"], ["x"], threshold=float("nan")), ValueError, "threshold must be from"),
    (lambda: vantorell.resolve_entities(["a"], ["x"], threshold="0.6"), TypeError, "threshold must be a number"),
    (lambda: vantorell.resolve_entities(["a"], ["x"], threshold=True), TypeError, "threshold must be a number"),
    (lambda: vantorell.resolve_entities(["a"], ["x"], threshold=1j), TypeError, "threshold must be a number"),
    (lambda: vantorell.resolve_entities(["a"], ["x"], threshold=10**400), ValueError, "threshold must be from"),
    (lambda: vantorell.reconcile_itc([1], GSTR2B), TypeError, "register must be a mapping"),
    (lambda: vantorell.reconcile_itc(changed(REGISTER, cgst=None), GSTR2B), ValueError, "register has no column 'cgst'"),
    (lambda: vantorell.reconcile_itc(changed(REGISTER, sgst=[0.0]), GSTR2B), ValueError, r"register\['sgst'\] has 1 values"),
    (lambda: vantorell.reconcile_itc(changed(REGISTER, igst=["1", "2"]), GSTR2B), TypeError, r"register\['igst'\]\[0\] is str"),
    (lambda: vantorell.reconcile_itc(changed(REGISTER, igst=np.array(["1", "2"])), GSTR2B), TypeError, r"register\['igst'\] must hold numbers"),
    (lambda: vantorell.reconcile_itc(changed(REGISTER, supplier_gstin=["G1", None]), GSTR2B), TypeError, r"register\['supplier_gstin'\]\[1\] is missing"),
    (lambda: vantorell.reconcile_itc(changed(REGISTER, taxable_value=[1.0]), GSTR2B), ValueError, r"register\['taxable_value'\] has 1"),
    (lambda: vantorell.reconcile_itc(REGISTER, changed(GSTR2B, supplier_filed=[1])), TypeError, r"gstr2b\['supplier_filed'\]\[0\] is int"),
    (lambda: vantorell.reconcile_itc(REGISTER, changed(GSTR2B, supplier_filed=pd.Series([pd.NA], dtype="boolean"))), TypeError, r"gstr2b\['supplier_filed'\]\[0\]"),
    (lambda: vantorell.reconcile_itc(REGISTER, changed(GSTR2B, supplier_filed=np.array([1]))), TypeError, r"gstr2b\['supplier_filed'\] must hold bool"),
    (lambda: vantorell.parse_statement(None), TypeError, "text must be a str or bytes"),
    (lambda: vantorell.parse_statement("\ud800"), ValueError, "text is not valid text"),
    (lambda: vantorell.parse_amount([1.0]), TypeError, r"values\[0\] is float"),
    (lambda: vantorell.categorise_narration("RENT"), TypeError, "narrations must be"),
]


@pytest.mark.parametrize("call, error, message", CASES)
def test_faults_name_their_argument(call, error, message):
    with pytest.raises(error, match="^" + message):
        call()


def test_the_first_fault_of_a_long_column_is_the_one_named():
    values = ["v%d" % i for i in range(200_000)]
    values[150_000], values[120_000], values[180_000] = 7, b"bytes", "\ud800"
    for threads in (1, 8):
        with pytest.raises(TypeError, match=r"^values\[120000\] is bytes"):
            vantorell.pseudonym(values, "p", threads=threads)


def test_frames_and_dicts_of_arrays_are_read_alike():
    summary = vantorell.reconcile_itc(pd.DataFrame(REGISTER), pd.DataFrame(GSTR2B))[0]
    assert summary == vantorell.reconcile_itc(REGISTER, GSTR2B)[0]
    assert summary["fully_matched"] == 1


def random_text(rng):
    pieces = ["a", "Z", "0", " ", "\t", "\n", ":", ",", "DR:", "CR:", "BAL:", "REF:", "01/10/2026",
              "é", "ß", "İ", "\u3000", "\u180e", "🔍", "\x00", "\ud800", "\udfff", "1,2.3"]
    return "".join(rng.choice(pieces) for _ in range(rng.randrange(12)))


def random_value(rng, depth=0):
    kinds = [
        lambda: random_text(rng),
        lambda: rng.randrange(-5, 5),
        lambda: rng.choice([0.0, -1.5, float("nan"), float("inf"), 1e308]),
        lambda: None,
        lambda: rng.choice([True, False, np.bool_(True)]),
        lambda: random_text(rng).encode("utf-8", "surrogatepass"),
        lambda: pd.NA,
        lambda: np.float64(rng.random()),
        lambda: object(),
    ]
    if depth < 2:
        kinds += [
            lambda: [random_value(rng, depth + 1) for _ in range(rng.randrange(5))],
            lambda: tuple(random_value(rng, depth + 1) for _ in range(rng.randrange(5))),
            lambda: {rng.choice(["invoice_number", "supplier_gstin", "igst", "cgst", "sgst",
                                 "supplier_filed", "taxable_value", "x"]): random_column(rng)
                     for _ in range(rng.randrange(8))},
            lambda: random_column(rng),
        ]
    return rng.choice(kinds)()


def random_column(rng):
    size = rng.randrange(6)
    texts = [random_text(rng) for _ in range(size)]
    kinds = [
        lambda: [random_value(rng, 2) for _ in range(size)],
        lambda: texts,
        lambda: np.array(texts, dtype=object),
        lambda: np.array([t.encode("utf-8", "surrogatepass") for t in texts]),
        lambda: np.array([rng.random() for _ in range(size)]),
        lambda: np.array([rng.random() < 0.5 for _ in range(size)]),
        lambda: np.arange(size, dtype=np.int32),
        lambda: np.array([texts, texts], dtype=object),
        lambda: np.array(texts[0] if texts else "x"),
        lambda: pd.Series(texts, dtype=object),
        lambda: pd.Series(texts + [None], dtype="string"),
        lambda: np.array(texts, dtype=object)[::-1],
    ]
    return rng.choice(kinds)()


FUNCTIONS = [
    lambda rng: vantorell.pseudonym(random_column(rng), random_value(rng), salt=rng.choice([None, "s", random_value(rng)]),
                                    threads=rng.choice([None, 1, 3, random_value(rng)])),
    lambda rng: vantorell.mask_pan(random_column(rng), salt=rng.choice(["s", random_value(rng)])),
    lambda rng: vantorell.mask_aadhaar(random_column(rng), salt="s", dtype=rng.choice([object, str])),
    lambda rng: vantorell.mask_phone(random_column(rng), dtype=rng.choice([object, str, random_value(rng)])),
    lambda rng: vantorell.hash_join(random_column(rng), random_column(rng), rule=rng.choice(["last", "first", random_value(rng)])),
    lambda rng: vantorell.resolve_entities(random_column(rng), random_column(rng),
                                           threshold=rng.choice([0.6, 0.3, 1.0, random_value(rng)])),
    lambda rng: vantorell.reconcile_itc(random_value(rng), random_value(rng)),
    lambda rng: vantorell.parse_statement(random_value(rng)),
    lambda rng: vantorell.transmute(rng.choice([random_text(rng), random_value(rng)])),
    lambda rng: vantorell.parse_amount(random_column(rng)),
    lambda rng: vantorell.categorise_narration(random_column(rng)),
]


@pytest.mark.parametrize("seed", range(8))
def test_random_inputs_raise_only_type_and_value_errors(seed):
    rng = random.Random(seed)
    answered = 0
    for _ in range(400):
        call = rng.choice(FUNCTIONS)
        try:
            call(rng)
            answered += 1
        except (TypeError, ValueError):
            pass
    assert answered > 0
