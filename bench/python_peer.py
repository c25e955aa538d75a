"""python_peer.py - the masking workload in plain Python with hashlib, timed like vantorell-bench.

python3 python_peer.py mask RUNS RECORDS.tsv; prints one JSON object.
"""

import hashlib
import json
import os
import resource
import statistics
import sys
import time

DEFAULT_SALT = "quorvex_mask_pepper_8413"


def pseudonym(salt, value, prefix):
    return prefix + "_" + hashlib.sha256(salt + value).hexdigest()[:12]


def mask_records(salt, records):
    out = []
    for table, rid, pan, aadhaar, phone in records:
        digits = [c for c in aadhaar if "0" <= c <= "9"]
        if len(digits) == 12:
            masked_aadhaar = "XXXX-XXXX-" + "".join(digits[8:])
        else:
            masked_aadhaar = pseudonym(salt, aadhaar.encode(), "AADHAAR")
        seed = sum(rid.encode()) % 2**32
        out.append((pseudonym(salt, rid.encode(), table), pseudonym(salt, pan.encode(), "PAN_MASK"),
                    masked_aadhaar, "+91-XXXXX-" + (phone[-4:] if len(phone) > 4 else ""),
                    float(seed + 10000), seed % 200 + 650))
    return out


def main():
    workload, runs, path = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    if workload != "mask":
        sys.exit("python_peer: unknown workload " + workload)
    with open(path, encoding="utf-8") as f:
        next(f)
        records = [line.rstrip("\n").split("\t")[:5] for line in f]
    salt = os.environ.get("VANTORELL_MASK_SALT") or DEFAULT_SALT
    salt = salt.encode()
    mask_records(salt, records)
    runs_ms = []
    for _ in range(runs):
        start = time.perf_counter()
        masked = mask_records(salt, records)
        runs_ms.append((time.perf_counter() - start) * 1000)
    digest = hashlib.sha256()
    for m in masked:
        digest.update(("\t".join(m[:4]) + "\n").encode())
    result = {
        "records": len(masked),
        "aadhaar_pseudonyms": sum(1 for m in masked if m[2].startswith("AADHAAR_")),
        "score_sum": sum(m[5] for m in masked),
        "output_sha256": digest.hexdigest(),
    }
    print(json.dumps({"workload": workload, "runs_ms": runs_ms, "median_ms": statistics.median(runs_ms),
                      "peak_rss_kb": resource.getrusage(resource.RUSAGE_SELF).ru_maxrss, "result": result}))


if __name__ == "__main__":
    main()
