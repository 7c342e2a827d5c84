"""The figures a benchmark hands to scripts/bench (its --figures FILE option): a JSON list of
{"figure", "value", "unit", "goal", "met"}, one per figure, which scripts/bench puts into one
results table beside every other benchmark's. `goal` is the goal's text or null when none was set;
`met` is true or false when the figure can be judged against it, else null. Figures only: a goal
not met never fails a run."""

import json
import math


class Figures:
    def __init__(self):
        self.rows = []

    def add(self, figure, value, unit="", goal=None, met=None):
        if isinstance(value, float) and not math.isfinite(value):
            value = None
        self.rows.append({"figure": figure, "value": value, "unit": unit, "goal": goal,
                          "met": None if value is None else met})

    def at_most(self, figure, value, unit, bound, goal=None):
        """A figure whose goal is an upper bound; `goal` names it when the bound alone would not."""
        self.add(figure, value, unit, goal or f"≤ {bound:g}{f' {unit}' if unit else ''}", value <= bound)

    def at_least(self, figure, value, unit, bound, goal=None):
        self.add(figure, value, unit, goal or f"≥ {bound:g}{f' {unit}' if unit else ''}", value >= bound)

    def write(self, path):
        """Writes the list (also when a benchmark ends early: what it measured still counts)."""
        if path:
            with open(path, "w", encoding="utf-8") as output:
                json.dump(self.rows, output, ensure_ascii=False, indent=1)
                output.write("\n")
