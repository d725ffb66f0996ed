"""One row of the benchmark table. Each bench script prints its rows with
row(); bench/run gathers the rows of every script into one table."""

import json
import sys


def row(figure, measured, target, met, ratio=""):
    """met: True, False, or None where the figure has no target of its own."""
    print("ROW " + json.dumps({"figure": figure, "measured": measured, "ratio": ratio,
                               "target": target, "met": met}), flush=True)
    sys.stdout.flush()


def print_table(rows):
    width = max([len(r["figure"]) for r in rows] + [6])
    measured = max([len(r["measured"]) for r in rows] + [8])
    print(f"{'figure'.ljust(width)}  {'measured'.ljust(measured)}  {'ratio':7} {'target':14} result")
    for r in rows:
        verdict = "" if r["met"] is None else ("met" if r["met"] else "MISSED")
        print(f"{r['figure'].ljust(width)}  {r['measured'].ljust(measured)}  {r['ratio']:7} "
              f"{r['target']:14} {verdict}")
