#!/usr/bin/python3
"""One results table of a scripts/bench run: each benchmark's exit status and seconds, and every
figure it handed over (<output>/<name>.figures.json, see figures.py) beside its goal.

usage: results.py OUTPUT_FOLDER MODE NAME:STATUS:SECONDS...
Writes OUTPUT_FOLDER/results.md (one Markdown table) and OUTPUT_FOLDER/results.json. In the smoke
mode nothing is judged: the runs last seconds, so their figures say nothing about the goals.
"""

import json
import os
import sys

NO_GOAL = "—"


def formatted(value, unit):
    if value is None:
        return "not measured"
    if isinstance(value, bool):
        text = "yes" if value else "no"
    elif isinstance(value, int):
        text = f"{value:,}"
    elif isinstance(value, float):
        size = abs(value)
        text = f"{value:,.0f}" if size >= 100 else f"{value:.1f}" if size >= 10 else f"{value:.2f}"
    else:
        text = str(value)
    return f"{text} {unit}" if unit else text


def met_text(met):
    return NO_GOAL if met is None else "yes" if met else "**no**"


def cell(text):
    return str(text).replace("|", "\\|").replace("\n", " ")


def read_figures(folder, name):
    """The benchmark's figures, or None when it handed none over (it ended before writing them)."""
    try:
        with open(os.path.join(folder, f"{name}.figures.json"), encoding="utf-8") as source:
            figures = json.load(source)
    except FileNotFoundError:
        return None
    return [{"figure": str(f["figure"]), "value": f.get("value"), "unit": f.get("unit") or "",
             "goal": f.get("goal"), "met": f.get("met")} for f in figures]


def main(arguments):
    if len(arguments) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    folder, mode, *runs = arguments
    judged = mode != "smoke"
    benchmarks = []
    table = []
    for run in runs:
        name, status, seconds = run.rsplit(":", 2)
        figures = read_figures(folder, name)
        benchmarks.append({"name": name, "exitStatus": int(status), "seconds": int(seconds), "output": f"{name}.txt",
                           "figures": figures})
        table.append((name, "exit status", formatted(int(status), ""), NO_GOAL, NO_GOAL))
        table.append((name, "run time", formatted(int(seconds), "s"), NO_GOAL, NO_GOAL))
        if figures is None:
            table.append((name, "figures", "none handed over", NO_GOAL, NO_GOAL))
            continue
        for figure in figures:
            if not judged:
                figure["met"] = None
            table.append((name, figure["figure"], formatted(figure["value"], figure["unit"]),
                          figure["goal"] or NO_GOAL, met_text(figure["met"])))

    with open(os.path.join(folder, "results.json"), "w", encoding="utf-8") as output:
        json.dump({"mode": mode, "judged": judged, "benchmarks": benchmarks}, output, ensure_ascii=False, indent=1)
        output.write("\n")
    with open(os.path.join(folder, "results.md"), "w", encoding="utf-8") as output:
        if not judged:
            output.write("Smoke run: each benchmark ran for seconds only, so no figure is judged against its goal.\n\n")
        output.write("| benchmark | figure | value | goal | met |\n|---|---|---|---|---|\n")
        for row in table:
            output.write("| " + " | ".join(cell(text) for text in row) + " |\n")
        output.write(f"\nEach benchmark's whole output: {folder}/<benchmark>.txt\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
