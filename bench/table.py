"""One row of the benchmark table. Each bench script prints its rows with
row() or judged(); bench/run gathers the rows of every script into one table.
Where a figure is set against a peer or a floor in the same run, the ratio is
the verdict and the measured figures stand beside it for reference."""

import json
import os

# Where bench/run gathers the rows of every script, one JSON object a line.
ROWS = os.environ.get("TARNWICK_BENCH_ROWS")


def row(figure, measured, target, met, ratio=""):
    """met: True, False, or None where the figure has no target of its own."""
    line = json.dumps({"figure": figure, "measured": measured, "ratio": ratio, "target": target,
                       "met": met})
    print("ROW " + line, flush=True)
    if ROWS:
        with open(ROWS, "a") as rows:
            rows.write(line + "\n")


def judged(figure, measured, ratio, target, lower_is_better=False, basis=None):
    """The row of a ratio, met when it reaches `target` from the right side;
    shown, not judged, where `target` is None. `basis` says how the ratio was
    had where it is not the measured figures' own (the median of the rounds'
    ratios, say), so that the row shows the ratio it is judged by."""
    shown = f"{ratio:.2f}x" + (f" ({basis})" if basis else "")
    if target is None:
        row(figure, measured, "-", None, shown)
    elif lower_is_better:
        row(figure, measured, f"<= {target}x", ratio <= target, shown)
    else:
        row(figure, measured, f">= {target}x", ratio >= target, shown)


def print_table(rows):
    width = max([len(r["figure"]) for r in rows] + [6])
    ratio = max([len(r["ratio"]) for r in rows] + [5])
    target = max([len(r["target"]) for r in rows] + [6])
    print(f"{'figure'.ljust(width)}  {'ratio'.ljust(ratio)}  {'target'.ljust(target)}  "
          f"{'result':6}  measured")
    for r in rows:
        verdict = "" if r["met"] is None else ("met" if r["met"] else "MISSED")
        print(f"{r['figure'].ljust(width)}  {r['ratio'].ljust(ratio)}  {r['target'].ljust(target)}  "
              f"{verdict:6}  {r['measured']}")
