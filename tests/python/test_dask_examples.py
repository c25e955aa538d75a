"""The Dask examples on a cluster of two worker processes give what one process gives: the same
masked table, and the ITC summary bit for bit."""

import os
import sys

import numpy as np
import pandas as pd
import pytest

import vantorell
from conftest import TEST_SALT

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "examples", "dask"))
import mask_table  # noqa: E402
import reconcile_itc  # noqa: E402


@pytest.fixture(scope="module")
def client():
    # The workers inherit this process's environment (the salt, PYTHONPATH) and its sys.path.
    before = os.environ.get("VANTORELL_MASK_SALT")
    os.environ["VANTORELL_MASK_SALT"] = TEST_SALT
    cluster, client = mask_table.start_cluster(2)
    yield client
    client.close()
    cluster.close()
    if before is None:
        del os.environ["VANTORELL_MASK_SALT"]
    else:
        os.environ["VANTORELL_MASK_SALT"] = before


def test_masked_table_on_the_cluster_is_the_one_of_one_process(client):
    rows, partition_rows = 45_000, 10_000
    assert mask_table.mask_on_cluster(client, rows, partition_rows) == mask_table.mask_in_one_process(
        rows, partition_rows)
    # The rows themselves, beside the module's answer for the whole column at once.
    import dask.dataframe as dd
    table = dd.from_map(mask_table.customers, [0, 20_000], [20_000, 5_000], meta=mask_table.customers(0, 0))
    masked = table.map_partitions(mask_table.mask_partition, meta=mask_table.customers(0, 0)).compute()
    whole = pd.concat([mask_table.customers(0, 20_000), mask_table.customers(20_000, 5_000)])
    assert masked["pan"].tolist() == vantorell.mask_pan(whole["pan"], salt=TEST_SALT).tolist()
    assert masked["aadhaar"].str.startswith("AADHAAR_").any() and masked["aadhaar"].str.startswith("XXXX-").any()
    assert masked["name"].tolist() == whole["name"].tolist()


def bits(summary):
    return {k: v.hex() if isinstance(v, float) else v for k, v in summary.items()}


@pytest.mark.parametrize("invoices, partition_rows, buckets", [(40_000, 7_000, 5), (9_000, 9_000, 3)])
def test_itc_on_the_cluster_is_the_one_of_one_process_bit_for_bit(client, invoices, partition_rows, buckets):
    register, statement = reconcile_itc.generated(invoices, partition_rows)
    register, statement = client.persist([register, statement])
    summary, verdicts = reconcile_itc.reconcile_on_cluster(register, statement, buckets)
    whole_register, whole_statement = reconcile_itc.in_one_process(invoices, partition_rows)
    expected, invoices_out = vantorell.reconcile_itc(whole_register, whole_statement)
    assert bits(summary) == bits(expected)
    assert expected["fully_matched"] and expected["missing_in_2b"] and expected["mismatched"]
    ordered = verdicts.compute()
    assert ordered.index.tolist() == list(range(invoices))
    assert np.array_equal(ordered["verdict"].to_numpy(), invoices_out["verdict"])
