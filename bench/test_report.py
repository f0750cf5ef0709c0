#!/usr/bin/env python3
"""The report's verdicts and tables on made-up results, without running anything: a full run
takes minutes, and a fault in the report would only show at its end.

    python3 bench/test_report.py
"""

import json
import tempfile
import unittest
from pathlib import Path

import report

ROUNDS = 3


def sample(redist, total, written=None):
    return {"redist": redist, "total": total, "written": written, "memory": None,
            "file_memory": None}


def made_up_results(wine, boot_total=0.40, nsis_total=2.40, nocrc_total=0.70,
                    pack_memory_kib=6000, pack_seconds=0.5, cat_seconds=0.3, list_seconds=0.5,
                    verify_memory_kib=9000):
    """Results of a run on a demo and a 600 MiB payload in which every round measured the same
    figures, except for a small round-to-round wobble. `wine` names the Wine contenders."""
    names = wine + ["mapwrite", "cp"]
    smallest, largest = "demo", "600 MiB"

    def rounds(value):
        return [value * (1 + 0.01 * i) for i in range(ROUNDS)]

    totals = {"bootstrapper": boot_total, "packed": boot_total, "nsis": nsis_total,
              "nsis-nocrc": nocrc_total}
    runs = {smallest: {}, largest: {}}
    for name in names:
        for label, redist in ((smallest, 0.20), (largest, 0.38)):
            if name in ("mapwrite", "cp"):
                redist = 0.004 if label == smallest else 0.20
                runs[label][name] = [sample(r, None) for r in rounds(redist)]
            else:
                total = totals[name] if label == largest else 0.25
                runs[label][name] = [sample(r, t, r - 0.03)
                                     for r, t in zip(rounds(redist), rounds(total))]
    cold = {label: {name: [dict(sample(0.8, 1.0), server=0.004) for _ in range(ROUNDS)]
                    for name in wine} for label in (smallest, largest)}
    memory = {label: {name: rounds(2500) for name in wine} for label in (smallest, largest)}
    build_time = {"cmake": rounds(12.0), "pack": rounds(pack_seconds), "makensis": rounds(3.8),
                  "cat": rounds(cat_seconds)}
    build_memory = {"cmake": rounds(200000), "pack": rounds(pack_memory_kib),
                    "makensis": rounds(70000), "cat": rounds(3000)}
    per_size = {label: {key: {"seconds": build_time[key][0], "memory_kib": build_memory[key][0]}
                        for key in build_time} for label in (smallest, largest)}
    per_size[smallest]["pack"]["memory_kib"] = 5900
    inspection_time = {"list": rounds(list_seconds), "verify": rounds(0.55),
                       "openssl": rounds(0.6)}
    inspection_memory = {"list": rounds(8900), "verify": rounds(verify_memory_kib),
                         "openssl": rounds(6000)}
    inspection_sizes = {label: {key: {"seconds": 0.01, "memory_kib": 8000}
                                for key in inspection_time} for label in (smallest, largest)}
    return {
        "date": "2026-01-01", "cores": 4, "mode": "full", "rounds": ROUNDS, "seconds": 1.0,
        "sizes": [{"label": smallest, "bytes": 3 << 20}, {"label": largest, "bytes": 600 << 20}],
        "smallest": smallest, "largest": largest,
        "contenders": [{"name": n, "label": n + " label",
                        "kind": "native" if n in ("mapwrite", "cp") else "wine"}
                       for n in names],
        "runs": runs, "cold": cold, "startup": {smallest: rounds(0.2), largest: rounds(0.2)},
        "memory_kib": memory, "file_memory_kib": memory, "identical_to_pack": "packed" not in wine,
        "build": {"payload": largest, "smallest": smallest, "time": build_time,
                  "memory_kib": build_memory, "per_size": per_size,
                  "pack_smallest": {"time": rounds(0.01), "memory_kib": rounds(5900)}},
        "inspection": {"date": "2026-01-01", "payload": largest, "smallest": smallest,
                       "time": inspection_time, "memory_kib": inspection_memory,
                       "per_size": inspection_sizes},
    }


def verdicts(results):
    return {row["target"].split(",")[0].split(" (")[0]: row["verdict"]
            for row in report.target_rows(results)}


SINGLE = ["bootstrapper", "nsis", "nsis-nocrc"]


class VerdictTests(unittest.TestCase):
    def test_rounds_must_agree(self):
        cases = [
            ([0.9, 0.8, 0.95], "met"),
            ([1.1, 1.2, 1.3], "missed"),
            ([0.9, 1.1, 0.95], "too noisy to conclude (rounds disagree)"),
            ([0.9], "met (one round: no noise verdict)"),
            ([1.1], "missed (one round: no noise verdict)"),
            ([], "not measured"),
        ]
        for ratios, expected in cases:
            with self.subTest(ratios=ratios):
                self.assertEqual(report.verdict(ratios, lambda r: r <= 1.0), expected)

    def test_a_limit_at_every_size_is_missed_when_one_size_misses(self):
        cases = [
            (["met", "met"], "met"),
            (["met", "missed"], "missed"),
            (["met", "too noisy to conclude (rounds disagree)"],
             "too noisy to conclude (rounds disagree)"),
            (["missed (one round: no noise verdict)", "met (one round: no noise verdict)"],
             "missed"),
        ]
        for parts, expected in cases:
            with self.subTest(parts=parts):
                self.assertEqual(report.combined_verdict(parts), expected)

    def test_ratios_pair_the_same_round(self):
        self.assertEqual(report.per_round([2.0, 6.0, None], [1.0, 2.0, 1.0]), [2.0, 3.0])


class TargetTests(unittest.TestCase):
    def test_targets_met(self):
        found = verdicts(made_up_results(SINGLE, nsis_total=2.4, nocrc_total=0.9))
        for target in ("Extraction of the executable the build makes at most 1.0 x `cp`",
                       "End to end at least 5 x faster than NSIS as shipped",
                       "End to end at least 2 x faster than NSIS with `CRCCheck off`",
                       "Build of the 600 MiB executable", "`pack`'s peak memory at most 16 MiB "
                       "at every payload size", "`pack` beats makensis in time and in memory",
                       "Peak private memory of the run below 8 MiB",
                       "`list` of the 600 MiB executable at most 1.5 x `openssl dgst -sha256` "
                       "of the same payload files",
                       "`verify` of the 600 MiB executable at most 1.5 x `openssl dgst -sha256` "
                       "of the same payload files",
                       "`list` and `verify` peak memory flat: at most 2 MiB more at 600 MiB than "
                       "at demo",
                       "Start-up to the Windows 7 refusal with 600 MiB within 5% of demo"):
            with self.subTest(target=target):
                self.assertEqual(found[target], "met")
        self.assertEqual(found["End to end in a cold wineserver"], "reported")

    def test_missed_targets_stay_missed(self):
        cases = [
            ({"nocrc_total": 0.70}, "End to end at least 2 x faster than NSIS with `CRCCheck off`"),
            ({"nsis_total": 1.6}, "End to end at least 5 x faster than NSIS as shipped"),
            ({"pack_seconds": 0.7}, "Build of the 600 MiB executable"),
            ({"pack_memory_kib": 17 * 1024}, "`pack`'s peak memory at most 16 MiB at every "
                                             "payload size"),
            ({"pack_seconds": 4.0, "cat_seconds": 3.0},
             "`pack` beats makensis in time and in memory"),
            ({"list_seconds": 0.95}, "`list` of the 600 MiB executable at most 1.5 x `openssl "
                                     "dgst -sha256` of the same payload files"),
            # A verify that maps the whole file holds it resident.
            ({"verify_memory_kib": 600 * 1024}, "`list` and `verify` peak memory flat: at most "
                                                "2 MiB more at 600 MiB than at demo"),
        ]
        for settings, target in cases:
            with self.subTest(target=target):
                self.assertEqual(verdicts(made_up_results(SINGLE, **settings))[target], "missed")

    def test_the_packed_contender_is_named_beside_the_build_only_when_it_runs(self):
        for wine, mentioned in ((SINGLE, False), (["bootstrapper", "packed", "nsis",
                                                   "nsis-nocrc"], True)):
            with self.subTest(wine=wine):
                rows = report.target_rows(made_up_results(wine))
                self.assertEqual(any("`pack` output" in row["measured"] for row in rows),
                                 mentioned)


class MarkdownTests(unittest.TestCase):
    def test_results_of_a_run_without_the_inspection_rows(self):
        results = made_up_results(SINGLE)
        del results["inspection"]
        with tempfile.TemporaryDirectory() as folder:
            text = report.write_markdown(results, Path(folder) / "results.md")
        self.assertNotIn("openssl", text)

    def test_the_crowded_machine_folder_beside_the_empty_one(self):
        results = made_up_results(SINGLE)
        results["machine_folder"] = {
            "payload": "demo", "look_alikes": 3000, "unrelated": 100000,
            "empty": {"total": [1.0, 1.1, 1.0], "memory_kib": [2000, 2100, 2000]},
            "crowded": {"total": [1.5, 1.65, 1.5], "memory_kib": [2000, 2100, 2200]}}
        with tempfile.TemporaryDirectory() as folder:
            text = report.write_markdown(results, Path(folder) / "results.md")
            del results["machine_folder"]
            without = report.write_markdown(results, Path(folder) / "results.md")
        section = text.split("## A crowded machine folder")[1].split("\n## ")[0]
        self.assertIn("3000 look-alikes", section)
        self.assertIn("| crowded | 1.500 s (1.500-1.650) | 2.1 MiB (2.0-2.1) |", section)
        self.assertIn("| crowded / empty | 1.50 (1.50-1.50) | 1.00 (1.00-1.10) |", section)
        self.assertNotIn("crowded machine folder", without)

    def test_written_from_results_json(self):
        for wine in (SINGLE, ["bootstrapper", "packed", "nsis", "nsis-nocrc"]):
            with self.subTest(wine=wine), tempfile.TemporaryDirectory() as folder:
                # Through JSON, as --report-only reads a saved run.
                results = json.loads(json.dumps(made_up_results(wine, nocrc_total=0.7)))
                text = report.write_markdown(results, Path(folder) / "results.md")
                self.assertEqual(text, (Path(folder) / "results.md").read_text())
                targets = text.split("## Targets")[1].split("\n## ")[0]
                self.assertEqual(len([l for l in targets.splitlines() if l.startswith("| ")]),
                                 1 + len(report.target_rows(results)))
                self.assertIn("| missed |", targets)
                for name in ("bootstrapper", "packed", "nsis", "nsis-nocrc", "mapwrite", "cp"):
                    self.assertEqual(name + " label" in text, name in wine + ["mapwrite", "cp"])


if __name__ == "__main__":
    unittest.main()
