"""pg_trgm_peer.py - the names' similarity self-join in PostgreSQL with pg_trgm's GIN index, in a
throwaway cluster that listens only on a unix socket in a temporary folder.

python3 pg_trgm_peer.py dedup RUNS NAMES.tsv; prints one JSON object like vantorell-bench.
pg_trgm builds its trigrams its own way (words padded with spaces, other characters dropped),
so its answer is the number of pairs at 0.6, not our golden records; only its time compares.
"""

import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

BIN_CANDIDATES = ["/usr/lib/postgresql/%d/bin" % v for v in range(17, 12, -1)]


def server_bin():
    for folder in BIN_CANDIDATES:
        if os.path.exists(os.path.join(folder, "initdb")):
            return folder
    prefix = [] if os.geteuid() == 0 else ["sudo"]
    subprocess.run(prefix + ["apt-get", "install", "-y", "-q", "postgresql", "postgresql-contrib"],
                   check=True, stdout=sys.stderr)
    return server_bin()


def as_server_user(command):
    # The server refuses to run as root.
    return (["runuser", "-u", "postgres", "--"] if os.geteuid() == 0 else []) + command


def main():
    workload, runs, path = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    if workload != "dedup":
        sys.exit("pg_trgm_peer: unknown workload " + workload)
    bin_dir = server_bin()
    folder = tempfile.mkdtemp(prefix="vantorell-pg-")
    os.chmod(folder, 0o777)
    data = os.path.join(folder, "data")
    names = os.path.join(folder, "names.tsv")
    shutil.copy(path, names)
    os.chmod(names, 0o644)
    quiet = {"stdout": subprocess.DEVNULL, "stderr": sys.stderr}
    try:
        # A UTF-8 cluster, so that letters of every script are letters to pg_trgm and make trigrams.
        subprocess.run(as_server_user([os.path.join(bin_dir, "initdb"), "-D", data, "-U", "postgres",
                                       "--no-sync", "--auth=trust", "--encoding=UTF8",
                                       "--locale=C.UTF-8"]),
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run(as_server_user([os.path.join(bin_dir, "pg_ctl"), "-D", data, "-w", "-l",
                                       os.path.join(folder, "log"), "-o",
                                       "-k %s -c listen_addresses='' -c fsync=off" % folder, "start"]),
                       check=True, **quiet)

        def psql(sql):
            done = subprocess.run(as_server_user([os.path.join(bin_dir, "psql"), "-h", folder, "-U", "postgres",
                                                  "-X", "-q", "-t", "-A", "-v", "ON_ERROR_STOP=1", "-c", sql]),
                                  check=True, capture_output=True, text=True)
            return done.stdout.strip()

        psql("CREATE EXTENSION pg_trgm")
        psql("CREATE TABLE names (id text, name text)")
        psql("COPY names FROM '%s' WITH (FORMAT csv, DELIMITER E'\\t', QUOTE E'\\b', HEADER true)" % names)
        psql("CREATE INDEX ON names USING gin (name gin_trgm_ops)")
        psql("ANALYZE names")
        query = ("SET pg_trgm.similarity_threshold = 0.6; "
                 "SELECT count(*) FROM names a JOIN names b ON a.name % b.name AND a.id < b.id")
        runs_ms = []
        pairs = None
        for _ in range(runs):
            start = time.perf_counter()
            pairs = psql(query)
            runs_ms.append((time.perf_counter() - start) * 1000)
        print(json.dumps({"workload": workload, "runs_ms": runs_ms, "median_ms": statistics.median(runs_ms),
                          "peak_rss_kb": None, "result": {"pairs_at_0_6": int(pairs.splitlines()[-1])}}))
    finally:
        subprocess.run(as_server_user([os.path.join(bin_dir, "pg_ctl"), "-D", data, "-m", "immediate", "stop"]),
                       **quiet)
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
