#!/usr/bin/python3
"""Reconciles a purchase register against GSTR-2B on a Dask cluster, with the answer of one
process bit for bit.

  python3 examples/dask/reconcile_itc.py [--invoices 5000000] [--partition-rows 250000]
                                         [--buckets N] [--workers N] [--one-process]

An invoice is compared only with statement entries of its own invoice number and GSTIN, so both
tables are partitioned by a hash of that pair (a shuffle of both) and each bucket is reconciled by
the vantorell module on one worker. What decides a verdict is the first statement entry of the
key, so every row carries its position in its table and a bucket is put back in table order
before it is reconciled. The verdicts then go back to the register's own partitions (a second
shuffle, by position) and the summary is folded over those partitions in register order: counts
added, the eligible and blocked totals added invoice by invoice in register order exactly as the
engine adds them (a chain of small tasks that pass two numbers along), and the defaulting
suppliers of each partition in order of first appearance, merged in partition order.

What must fit one worker's memory: one bucket of the register and of the statement (the engine
indexes the bucket's statement entries) and one partition of the register; the client holds only
the summary. The tables are generated on the workers (an invoice's number repeats across
partitions, some entries are off by a rupee, unfiled, repeated or missing), as if read there from
files.
"""

import argparse
import os
import sys
import time

import numpy as np
import pandas as pd

import vantorell

KEYS = ["invoice_number", "supplier_gstin"]
REGISTER_COLUMNS = KEYS + ["taxable_value", "igst", "cgst", "sgst"]
STATEMENT_COLUMNS = KEYS + ["igst", "cgst", "sgst", "supplier_filed"]


def gstin_pool(seed, count=20_000):
    rng = np.random.default_rng([seed, 0])
    states = rng.integers(1, 38, size=count)
    pans = rng.integers(0, 10**6, size=count)
    return np.array(["%02dAABC%06dZ1Z%d" % (s, p, k % 10) for k, (s, p) in enumerate(zip(states, pans))],
                    dtype=object)


def tables(start, count, invoices, seed=2024):
    """Register rows start .. start + count - 1 and the statement entries made for them."""
    rng = np.random.default_rng([seed, 1, start])
    gstins = gstin_pool(seed)
    numbers = np.char.add("INV/", rng.integers(0, max(1, invoices // 2), size=count).astype("U")).astype(object)
    suppliers = gstins[rng.integers(0, len(gstins), size=count)]
    taxable = np.round(rng.uniform(100.0, 500_000.0, size=count), 2)
    interstate = rng.random(count) < 0.4
    igst = np.where(interstate, np.round(taxable * 0.18, 2), 0.0)
    cgst = np.where(interstate, 0.0, np.round(taxable * 0.09, 2))
    register = pd.DataFrame({"invoice_number": numbers, "supplier_gstin": suppliers, "taxable_value": taxable,
                             "igst": igst, "cgst": cgst, "sgst": cgst.copy()})
    listed = np.flatnonzero(rng.random(count) < 0.85)
    repeated = listed[rng.random(len(listed)) < 0.03]
    rows = np.concatenate([listed, repeated])
    shift = rng.choice([0.0, 0.0, 0.0, 0.0, 0.5, -0.99, 1.0, -40.0], size=len(rows))
    statement = pd.DataFrame({"invoice_number": numbers[rows], "supplier_gstin": suppliers[rows],
                              "igst": igst[rows] + shift, "cgst": cgst[rows], "sgst": cgst[rows],
                              "supplier_filed": rng.random(len(rows)) < 0.95})
    statement = statement.iloc[rng.permutation(len(statement))].reset_index(drop=True)
    return register, statement


def register_part(start, count, invoices):
    return tables(start, count, invoices)[0]


def statement_part(start, count, invoices):
    return tables(start, count, invoices)[1]


def with_positions(frame):
    """A column "position": each row's place in the whole table, counted over the partitions."""
    lengths = frame.map_partitions(len).compute().tolist()
    offsets = np.concatenate([[0], np.cumsum(lengths)]).astype(np.int64)

    def number(part, partition_info=None):
        first = offsets[partition_info["number"]]
        return part.assign(position=np.arange(first, first + len(part), dtype=np.int64))

    meta = frame._meta.assign(position=np.array([], dtype=np.int64))
    return frame.map_partitions(number, meta=meta), offsets


def with_bucket(part, buckets):
    """The bucket of every row: a hash of its invoice number and GSTIN, the same on every worker."""
    hashes = pd.util.hash_pandas_object(part[KEYS], index=False).to_numpy()
    return part.assign(bucket=(hashes % np.uint64(buckets)).astype(np.int64))


def reconcile_bucket(register, statement):
    """One bucket through the engine, both tables in their own order first, so that "the first
    entry of the key" is the first in the whole statement."""
    register = register.sort_values("position", kind="stable")
    statement = statement.sort_values("position", kind="stable")
    _, invoices = vantorell.reconcile_itc(register, statement)
    return pd.DataFrame({"position": register["position"].to_numpy(), "verdict": invoices["verdict"]})


def fold(state, register, verdicts):
    """The summary so far, carried over one register partition in register order."""
    if len(register) != len(verdicts):
        raise ValueError("a register partition and its verdicts differ in length")
    matched_count, missing, mismatched, eligible, blocked = state
    verdict = verdicts["verdict"].to_numpy()
    tax = (register["igst"].to_numpy(float) + register["cgst"].to_numpy(float)) + register["sgst"].to_numpy(float)
    matched = verdict == "matched"
    # add.accumulate adds one by one from the left, as the engine does.
    eligible = np.add.accumulate(np.concatenate([[eligible], tax[matched]]))[-1]
    blocked = np.add.accumulate(np.concatenate([[blocked], tax[~matched]]))[-1]
    return (matched_count + int(matched.sum()), missing + int((verdict == "missing").sum()),
            mismatched + int((verdict == "mismatched").sum()), float(eligible), float(blocked))


def blocked_suppliers(register, verdicts):
    """The GSTINs of the partition's blocked invoices, each once, in order of first appearance."""
    blocked = verdicts["verdict"].to_numpy() != "matched"
    return pd.unique(register["supplier_gstin"].to_numpy()[blocked]).tolist()


def reconcile_on_cluster(register, statement, buckets):
    """The reconciliation of two dask DataFrames: (summary, verdicts), the summary as
    vantorell.reconcile_itc gives it for the whole tables, the verdicts a dask DataFrame of
    "verdict" in register order (indexed by position)."""
    import dask
    import dask.dataframe as dd

    register, register_offsets = with_positions(register)
    statement, _ = with_positions(statement)
    # Only what the engine compares travels; the register's other columns stay where they are.
    compared = register[KEYS + ["igst", "cgst", "sgst", "position"]]
    shuffled_register = compared.map_partitions(with_bucket, buckets).shuffle("bucket", npartitions=buckets)
    shuffled_statement = statement.map_partitions(with_bucket, buckets).shuffle("bucket", npartitions=buckets)
    meta = pd.DataFrame({"position": np.array([], dtype=np.int64), "verdict": np.array([], dtype=object)})
    verdicts = dd.map_partitions(reconcile_bucket, shuffled_register, shuffled_statement, meta=meta,
                                 align_dataframes=False)
    # Back to the register's partitions, each in register order.
    last = int(register_offsets[-1]) - 1
    divisions = [int(o) for o in register_offsets[:-1]] + [last]
    ordered = verdicts.set_index("position", divisions=divisions)
    state = (0, 0, 0, 0.0, 0.0)
    flagged = []
    for part, verdict_part in zip(register.to_delayed(), ordered.to_delayed()):
        state = dask.delayed(fold)(state, part, verdict_part)
        flagged.append(dask.delayed(blocked_suppliers)(part, verdict_part))
    (matched, missing, mismatched, eligible, blocked), flagged = dask.compute(state, flagged)
    suppliers, seen = [], set()
    for partition in flagged:
        for gstin in partition:
            if gstin not in seen:
                seen.add(gstin)
                suppliers.append(gstin)
    summary = {"defaulting_suppliers": suppliers, "invoices_processed": last + 1, "fully_matched": matched,
               "missing_in_2b": missing, "mismatched": mismatched, "eligible_itc": eligible,
               "blocked_itc": blocked}
    return summary, ordered


def generated(invoices, partition_rows):
    """The generated register and statement as dask DataFrames, made on the workers."""
    import dask.dataframe as dd

    starts = list(range(0, invoices, partition_rows))
    counts = [min(partition_rows, invoices - s) for s in starts]
    register_meta, statement_meta = tables(0, 0, invoices)
    register = dd.from_map(register_part, starts, counts, [invoices] * len(starts), meta=register_meta,
                           enforce_metadata=False)
    statement = dd.from_map(statement_part, starts, counts, [invoices] * len(starts), meta=statement_meta,
                            enforce_metadata=False)
    return register, statement


def in_one_process(invoices, partition_rows):
    parts = [tables(s, min(partition_rows, invoices - s), invoices) for s in range(0, invoices, partition_rows)]
    register = pd.concat([p[0] for p in parts], ignore_index=True)
    statement = pd.concat([p[1] for p in parts], ignore_index=True)
    return register, statement


def start_cluster(workers):
    """A cluster of worker processes on this machine, one thread each, listening on the loopback
    interface only."""
    from distributed import Client, LocalCluster

    cluster = LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, host="127.0.0.1",
                           dashboard_address=None)
    return cluster, Client(cluster)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--invoices", type=int, default=5_000_000)
    parser.add_argument("--partition-rows", type=int, default=250_000)
    parser.add_argument("--workers", type=int, default=max(2, len(os.sched_getaffinity(0)) // 2))
    parser.add_argument("--buckets", type=int)
    parser.add_argument("--one-process", action="store_true")
    args = parser.parse_args()
    started = time.perf_counter()
    if args.one_process:
        register, statement = in_one_process(args.invoices, args.partition_rows)
        made = time.perf_counter()
        summary, _ = vantorell.reconcile_itc(register, statement)
        done = time.perf_counter()
        where = "one process"
    else:
        cluster, client = start_cluster(args.workers)
        try:
            started = time.perf_counter()
            register, statement = generated(args.invoices, args.partition_rows)
            register, statement = client.persist([register, statement])
            from distributed import wait
            wait([register, statement])
            made = time.perf_counter()
            buckets = args.buckets or register.npartitions
            summary, _ = reconcile_on_cluster(register, statement, buckets)
            done = time.perf_counter()
            where = "%d workers, %d buckets" % (args.workers, buckets)
        finally:
            client.close()
            cluster.close()
    suppliers = summary.pop("defaulting_suppliers")
    print("%d invoices on %s: tables made in %.1f s, reconciled in %.1f s" % (
        args.invoices, where, made - started, done - made))
    for name, value in summary.items():
        print("  %s: %s" % (name, value.hex() if isinstance(value, float) else value))
    print("  defaulting_suppliers: %d, first %s" % (len(suppliers), suppliers[:3]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
