"""pseudonym, mask_pan, mask_aadhaar and mask_phone: the digests against hashlib, the masks,
missing and empty values, the kinds of column taken in, and where the salt comes from."""

import hashlib
import warnings

import numpy as np
import pandas as pd
import pytest

import vantorell

SALT = "a salt of the test's own"


def expected_pseudonym(salt, value, prefix):
    return prefix + "_" + hashlib.sha256((salt + value).encode()).hexdigest()[:12]


# Short values, values that take a second SHA-256 block with the salt, text beyond ASCII.
VALUES = ["ABCDE1234F", "abcde1234f", " ABCDE1234F", "", "x" * 31, "x" * 32, "y" * 200,
          "Zoë Śrī நிறுவனம் 🔍", "\x00nul"]


@pytest.mark.parametrize("prefix", ["clients", "", "PAN_MASK", "ग्राहक"])
def test_pseudonym_is_the_salted_digest(prefix):
    got = vantorell.pseudonym(VALUES, prefix, salt=SALT)
    assert isinstance(got, np.ndarray) and got.dtype == object and len(got) == len(VALUES)
    for value, pseudonym in zip(VALUES, got):
        # An empty value stays empty, as vantorell-batch leaves an empty cell.
        assert pseudonym == ("" if value == "" else expected_pseudonym(SALT, value, prefix))


def test_salt_and_value_meet_without_a_separator():
    assert (vantorell.pseudonym(["cdef"], "p", salt="ab")[0]
            == vantorell.pseudonym(["def"], "p", salt="abc")[0])


def test_long_columns_split_over_threads_give_the_same_answer():
    values = ["ID-%d" % i for i in range(100_000)] + ["v" * 70]
    one = vantorell.pseudonym(values, "users", salt=SALT, threads=1)
    many = vantorell.pseudonym(np.array(values, dtype=object), "users", salt=SALT, threads=7)
    assert list(one) == list(many)
    assert one[-1] == expected_pseudonym(SALT, "v" * 70, "users")
    assert one[12345] == expected_pseudonym(SALT, "ID-12345", "users")


def test_mask_pan_is_the_pan_pseudonym():
    assert list(vantorell.mask_pan(["ABCDE1234F", ""], salt=SALT)) == [
        expected_pseudonym(SALT, "ABCDE1234F", "PAN_MASK"), ""]


def test_mask_aadhaar_shows_twelve_digits_and_digests_anything_else():
    numbers = ["894567123490", "1234 5678 9012", "1234-5678-9012", "12345678901", "1234567890123",
               "1234 5678 901a", "१२३४५६७८९०१२", ""]
    assert list(vantorell.mask_aadhaar(numbers, salt=SALT)) == [
        "XXXX-XXXX-3490", "XXXX-XXXX-9012", "XXXX-XXXX-9012",
        expected_pseudonym(SALT, "12345678901", "AADHAAR"),
        expected_pseudonym(SALT, "1234567890123", "AADHAAR"),
        expected_pseudonym(SALT, "1234 5678 901a", "AADHAAR"),
        expected_pseudonym(SALT, "१२३४५६७८९०१२", "AADHAAR"),  # other scripts' digits are dropped
        ""]


def test_mask_phone_shows_the_last_four_characters_of_a_longer_number():
    assert list(vantorell.mask_phone(["9811223344", "12345", "1234", "98 11 22 33 ४४", "x"])) == [
        "+91-XXXXX-3344", "+91-XXXXX-2345", "+91-XXXXX-", "+91-XXXXX-3 ४४", "+91-XXXXX-"]


@pytest.mark.parametrize("mask", [
    lambda values: vantorell.pseudonym(values, "t", salt=SALT),
    lambda values: vantorell.mask_pan(values, salt=SALT),
    lambda values: vantorell.mask_aadhaar(values, salt=SALT),
    vantorell.mask_phone,
], ids=["pseudonym", "mask_pan", "mask_aadhaar", "mask_phone"])
def test_every_kind_of_column_gives_the_same_masks_and_missing_stays_missing(mask):
    texts = ["ABCDE1234F", "894567123490", "9811223344", "Zoë"]
    expected = list(mask(texts))
    kinds = [tuple(texts), np.array(texts), np.array(texts, dtype=object),
             np.array(texts, dtype=">U12"), np.array([x for t in texts for x in (t, 7)], dtype=object)[::2],
             pd.Series(texts), pd.Series(texts, dtype="string")]
    for column in kinds:
        assert list(mask(column)) == expected, type(column)
    with_missing = list(mask(["ABCDE1234F", None, float("nan"), pd.NA, np.nan]))
    assert with_missing == [expected[0], None, None, None, None]
    assert list(mask(pd.Series(["ABCDE1234F", None], dtype="string"))) == [expected[0], None]
    assert len(mask([])) == 0 and len(mask(np.array([]))) == 0


MASKS = {
    "pseudonym": lambda values, **kw: vantorell.pseudonym(values, "ग्राहक", salt=SALT, **kw),
    "mask_pan": lambda values, **kw: vantorell.mask_pan(values, salt=SALT, **kw),
    "mask_aadhaar": lambda values, **kw: vantorell.mask_aadhaar(values, salt=SALT, **kw),
    "mask_phone": vantorell.mask_phone,
}


@pytest.mark.parametrize("name", MASKS)
def test_fixed_width_str_holds_the_same_texts(name):
    mask = MASKS[name]
    values = ["894567123490", "98 11 22 33 ४४", "", None, "1234", "Zoë"] * 20_000
    objects = mask(values)
    fixed = mask(values, dtype=str)
    assert fixed.dtype.kind == "U" and fixed.dtype.itemsize == 4 * max(len(t or "") for t in objects)
    assert fixed.tolist() == [text or "" for text in objects]  # a missing value is an empty str
    assert mask(np.array(values, dtype=object), dtype="U", threads=1).tolist() == fixed.tolist()
    assert mask([None], dtype=str).tolist() == [""]


def test_salt_comes_from_the_programs_setting_unless_given(monkeypatch):
    monkeypatch.setenv("VANTORELL_MASK_SALT", "from the environment")
    assert vantorell.pseudonym(["v"], "p")[0] == expected_pseudonym("from the environment", "v", "p")
    assert vantorell.pseudonym(["v"], "p", salt="given")[0] == expected_pseudonym("given", "v", "p")


@pytest.mark.parametrize("setting", [None, ""])
def test_default_salt_applies_with_a_warning(monkeypatch, setting):
    if setting is None:
        monkeypatch.delenv("VANTORELL_MASK_SALT")
    else:
        monkeypatch.setenv("VANTORELL_MASK_SALT", setting)
    with pytest.warns(vantorell.DefaultSaltWarning) as caught:
        got = vantorell.mask_pan(["ABCDE1234F"])
    assert got[0] == expected_pseudonym("quorvex_mask_pepper_8413", "ABCDE1234F", "PAN_MASK")
    assert "quorvex" not in str(caught[0].message)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        vantorell.mask_phone(["9811223344"])  # no salt, no warning


@pytest.mark.parametrize("salt, error", [("", ValueError), ("s3cr3t\ud800", ValueError),
                                         (b"s3cr3t", TypeError), (42, TypeError)])
def test_a_bad_salt_is_refused_without_showing_it(salt, error):
    with pytest.raises(error, match="^salt ") as raised:
        vantorell.pseudonym(["v"], "p", salt=salt)
    assert "s3cr3t" not in str(raised.value)
