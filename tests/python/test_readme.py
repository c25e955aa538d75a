"""The README's Python example runs as written, on examples/data, and says what it shows."""

import os
import re

ROOT = os.path.join(os.path.dirname(__file__), "..", "..")


def test_the_readme_example_runs(monkeypatch):
    with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as readme:
        text = readme.read()
    section = text[text.index("\n## Python"):]
    example = re.search(r"```python\n(.*?)```", section, re.S).group(1)
    monkeypatch.chdir(ROOT)
    names = {}
    exec(compile(example, "README.md", "exec"), names)
    assert names["customers"]["pan"].str.startswith("PAN_MASK_").all()
    assert names["customers"]["aadhaar"].iloc[0] == "XXXX-XXXX-0123"
    assert len(names["paid"]) == len(names["left_rows"]) > 0
    vendors = names["vendors"].set_index("vendor_code")
    assert vendors.loc["V-1002", "golden_id"] == "GOLDEN_CUST_0001" and vendors.loc["V-1002", "canonical_id"] == "V-1001"
    assert names["register"]["verdict"].tolist() == ["matched", "mismatched", "missing"]
    assert names["summary"]["defaulting_suppliers"] == ["27AABCT1234F1Z5", "07AAACG5678K1Z2"]
    assert names["ledger"]["entries"]["vendor"][0] == "Swiggy/Food Delivery"
