#!/usr/bin/python3
"""Masks a customer table on a Dask cluster: each partition's identifiers go through the
vantorell module on whichever worker holds the partition (dask.dataframe map_partitions over a
distributed.LocalCluster of worker processes). Masking is row by row, so nothing shuffles: a
worker needs room for a partition and its masked copy, never for the table.

  python3 examples/dask/mask_table.py [--rows 20000000] [--partition-rows 500000]
                                      [--workers N] [--output DIR] [--one-process]

The table is generated inside the partitions (deterministic customer ids, PANs, Aadhaar and
mobile numbers), so no input file is needed; with --output each masked partition is written as a
CSV file there, else only a summary comes back (rows and a checksum of the masked cells, the same
in one process and on the cluster). --one-process masks the same partitions one after another in
this process, for comparison.

The salt is the one the programs use, VANTORELL_MASK_SALT, which every worker reads from the
environment it inherits: the salt never enters the task graph, so it is never sent between
processes, stored with a task or shown by Dask. Set it before running.
"""

import argparse
import os
import sys
import time

import numpy as np
import pandas as pd

import vantorell

COLUMNS = ["id", "name", "pan", "aadhaar", "phone"]


def ascii_column(codes):
    """Rows of ASCII codes (an n x width uint8 array) as a column of str objects."""
    codes = np.ascontiguousarray(codes, dtype=np.uint8)
    fixed = codes.view("S%d" % codes.shape[1]).ravel()
    return fixed.astype("U%d" % codes.shape[1]).astype(object)


def digits(rng, count, width):
    return rng.integers(ord("0"), ord("9") + 1, size=(count, width), dtype=np.uint8)


def numbered(prefix, first, count, width):
    """prefix followed by first, first + 1, ... in `width` zero-padded digits, as str objects."""
    codes = np.empty((count, len(prefix) + width), dtype=np.uint8)
    codes[:, :len(prefix)] = np.frombuffer(prefix.encode(), dtype=np.uint8)
    numbers = np.arange(first, first + count, dtype=np.int64)
    for place in range(width - 1, -1, -1):
        codes[:, len(prefix) + place] = ord("0") + numbers % 10
        numbers //= 10
    return ascii_column(codes)


def customers(start, count, seed=2024):
    """Rows start .. start + count - 1 of the generated customer table; the same rows always come
    out the same, wherever they are made."""
    rng = np.random.default_rng([seed, start])
    letters = rng.integers(ord("A"), ord("Z") + 1, size=(count, 10), dtype=np.uint8)
    letters[:, 5:9] = digits(rng, count, 4)
    aadhaar = digits(rng, count, 14)
    aadhaar[:, 4] = aadhaar[:, 9] = ord(" ")
    # Some numbers are mistyped (eleven digits), and take a pseudonym instead of the mask.
    aadhaar[rng.random(count) < 0.02, 13] = ord(" ")
    phone = digits(rng, count, 10)
    phone[:, 0] = rng.integers(ord("6"), ord("9") + 1, size=count, dtype=np.uint8)
    names = np.array(["Asha Traders", "Bharat Steel", "Chennai Textiles", "Delhi Dairy", "Everest Pharma"],
                     dtype=object)[rng.integers(0, 5, size=count)]
    frame = pd.DataFrame({"id": numbered("CUST-", start, count, 9), "name": names,
                          "pan": ascii_column(letters), "aadhaar": ascii_column(aadhaar),
                          "phone": ascii_column(phone)})
    frame.index = pd.RangeIndex(start, start + count)
    return frame


def mask_partition(frame, threads=1):
    """The masked copy of one partition: a referential id (still joins other tables masked under
    the same salt and prefix), the PAN's pseudonym, the Aadhaar and phone masks; the name kept."""
    return frame.assign(
        id=vantorell.pseudonym(frame["id"], "customers", threads=threads),
        pan=vantorell.mask_pan(frame["pan"], threads=threads),
        aadhaar=vantorell.mask_aadhaar(frame["aadhaar"], threads=threads),
        phone=vantorell.mask_phone(frame["phone"]))


def summary(frame):
    """Rows and a checksum of the cells: equal tables give equal summaries."""
    hashes = pd.util.hash_pandas_object(frame, index=True).to_numpy()
    return len(frame), int(hashes.sum(dtype=np.uint64))


def combine(summaries):
    rows = sum(r for r, _ in summaries)
    return rows, sum(c for _, c in summaries) % 2**64


def starts(rows, partition_rows):
    return list(range(0, rows, partition_rows))


def mask_on_cluster(client, rows, partition_rows, output=None):
    """The table made and masked partition by partition on the cluster's workers; its summary."""
    import dask.dataframe as dd

    bounds = starts(rows, partition_rows)
    sizes = [min(partition_rows, rows - start) for start in bounds]
    table = dd.from_map(customers, bounds, sizes, meta=customers(0, 0), enforce_metadata=False)
    masked = table.map_partitions(mask_partition, meta=customers(0, 0))
    if output is not None:
        os.makedirs(output, exist_ok=True)
        masked.to_csv(os.path.join(output, "masked-*.csv"), index=False)
        return None
    import dask

    return combine(dask.compute(*[dask.delayed(summary)(part) for part in masked.to_delayed()]))


def mask_in_one_process(rows, partition_rows, threads=None):
    return combine([summary(mask_partition(customers(start, min(partition_rows, rows - start)), threads))
                    for start in starts(rows, partition_rows)])


def start_cluster(workers):
    """A cluster of worker processes on this machine, one thread each, listening on the loopback
    interface only."""
    from distributed import Client, LocalCluster

    cluster = LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, host="127.0.0.1",
                           dashboard_address=None)
    return cluster, Client(cluster)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--rows", type=int, default=20_000_000)
    parser.add_argument("--partition-rows", type=int, default=500_000)
    parser.add_argument("--workers", type=int, default=max(2, len(os.sched_getaffinity(0)) // 2))
    parser.add_argument("--output")
    parser.add_argument("--one-process", action="store_true")
    args = parser.parse_args()
    if not os.environ.get("VANTORELL_MASK_SALT"):
        print("set VANTORELL_MASK_SALT to your secret salt first", file=sys.stderr)
        return 2
    started = time.perf_counter()
    if args.one_process:
        result = mask_in_one_process(args.rows, args.partition_rows)
        where = "one process"
    else:
        cluster, client = start_cluster(args.workers)
        try:
            ready = time.perf_counter()
            result = mask_on_cluster(client, args.rows, args.partition_rows, args.output)
            where = "%d workers (cluster started in %.1f s)" % (args.workers, ready - started)
        finally:
            client.close()
            cluster.close()
    print("%d rows masked in %.1f s on %s; %s" % (
        args.rows, time.perf_counter() - started, where,
        "written to " + args.output if result is None else "rows %d, checksum %016x" % result))
    return 0


if __name__ == "__main__":
    sys.exit(main())
