#!/usr/bin/python3
"""The benchmarks' results table (bench/results.py) from figures files as the benchmarks write
them (bench/figures.py): each figure beside its goal, judged only in a full run, and a benchmark
that handed nothing over still listed with its exit status."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(REPO, "bench"))

from figures import Figures  # noqa: E402

RESULTS = os.path.join(REPO, "bench", "results.py")


class ResultsTable(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="vediz-bench-results-")
        window = Figures()
        window.at_most("idle memory, app / Chromium", 0.61, "", 0.50, "≤ 0.50")
        window.at_least("flood: frames per second", 66.5, "fps", 30, "≥ 30 fps")
        window.add("idle CPU shown, app | agent", 2950.0, "ms per 30 s")
        window.add("flood: newest line on screen, median", float("nan"), "ms", "≤ 250 ms", True)
        window.write(os.path.join(self.folder, "window.figures.json"))
        # A benchmark that ended before handing its figures over: "server" has no file.

    def tearDown(self):
        shutil.rmtree(self.folder, ignore_errors=True)

    def results(self, mode):
        subprocess.run([sys.executable, RESULTS, self.folder, mode, "window:0:312", "server:124:180"], check=True)
        with open(os.path.join(self.folder, "results.md"), encoding="utf-8") as table:
            rows = [line for line in table.read().splitlines() if line.startswith("| ")][1:]
        with open(os.path.join(self.folder, "results.json"), encoding="utf-8") as source:
            return rows, json.load(source)

    def test_a_full_run_shows_each_figure_beside_its_goal_and_whether_it_was_met(self):
        rows, results = self.results("full")
        self.assertEqual(rows, [
            "| window | exit status | 0 | — | — |",
            "| window | run time | 312 s | — | — |",
            "| window | idle memory, app / Chromium | 0.61 | ≤ 0.50 | **no** |",
            "| window | flood: frames per second | 66.5 fps | ≥ 30 fps | yes |",
            "| window | idle CPU shown, app \\| agent | 2,950 ms per 30 s | — | — |",
            "| window | flood: newest line on screen, median | not measured | ≤ 250 ms | — |",
            "| server | exit status | 124 | — | — |",
            "| server | run time | 180 s | — | — |",
            "| server | figures | none handed over | — | — |",
        ])
        window, server = results["benchmarks"]
        self.assertEqual((results["mode"], results["judged"]), ("full", True))
        self.assertEqual([f["met"] for f in window["figures"]], [False, True, None, None])
        self.assertEqual((server["exitStatus"], server["seconds"], server.get("figures")), (124, 180, None))

    def test_a_smoke_run_judges_nothing(self):
        rows, results = self.results("smoke")
        self.assertIn("| window | idle memory, app / Chromium | 0.61 | ≤ 0.50 | — |", rows)
        self.assertIn("| window | flood: frames per second | 66.5 fps | ≥ 30 fps | — |", rows)
        self.assertFalse(results["judged"])
        self.assertEqual({f["met"] for f in results["benchmarks"][0]["figures"]}, {None})


if __name__ == "__main__":
    unittest.main()
