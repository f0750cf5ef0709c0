#!/usr/bin/env python3
"""Benchmark of the bootstrapper against the limits of its design and against an NSIS peer.

For payloads of several sizes (the demo payload, and the demo payload with its archive grown to
a generated, incompressible ZIP), in one run and in alternating order:

  extraction   time from start to the redistributable stand-in's start, for the bootstrapper
               and the NSIS peer under Wine, beside `bench_mapwrite` (one write() per file from a
               read-only mapping) and `cp` of the same files into the same directory
  end to end   time from start to exit of the bootstrapper and of the peer (default CRC check,
               and `CRCCheck off`), with a warm wineserver and with a cold one
  start-up     time to the refusal of a Windows 7 prefix, largest payload against the smallest
  memory       peak private (anonymous) memory of the process while it runs
  build        time and peak memory of our CMake build, of `pack` alone, of makensis and of
               `cat` of the files
  inspection   time and peak memory of `lumivane-payload list` and `verify` of the executable,
               beside `openssl dgst -sha256` of the same payload files

Every Wine run starts a fresh copy of the executable, as a user starts a file just received.
The modules: contenders.py (payloads, building each contender), measuring.py (Wine prefixes,
the wineserver, one run, memory sampling, native runs), rounds.py (the schedule of a run),
report.py (verdicts, results.md, the chart).

    python3 bench/run.py --build-dir <main build> [--full | --quick] [--results-dir <dir>]
    python3 bench/run.py --report-only <results.json> [--results-dir <dir>]
    python3 bench/run.py --build-dir <main build> --inspection-only [--results-dir <dir>]

--inspection-only measures the inspection rows alone (on the output of `pack`, byte for byte
what the build makes) and puts them into the results.json already in the results folder.

The main build is a default build of the repository (demo payload, bench_mapwrite, the stub
TesqarLumivaneSetupStub.exe and lumivane-payload). Nothing in here asserts on timing: a run
fails only when a contender does not do its job.
"""

import argparse
import json
import shutil
import sys
import time
from pathlib import Path

import report
from contenders import ARCHIVE, PACKED, log, make_payload, pack_payload
from rounds import measure, measure_inspection

# Exit code of a run that could not start for want of a tool; CTest counts it as skipped.
MISSING_TOOL = 77


def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    mode = parser.add_mutually_exclusive_group()
    mode.add_argument("--full", action="store_true",
                      help="demo, 150, 300 and 600 MiB payloads, 5 rounds (the default)")
    mode.add_argument("--quick", action="store_true",
                      help="demo and 16 MiB payloads, one round: proves every contender works")
    mode.add_argument("--report-only", type=Path, metavar="RESULTS_JSON",
                      help="write results.md and chart.png again from a results.json")
    mode.add_argument("--inspection-only", action="store_true",
                      help="measure list, verify and openssl alone (the full run's sizes and "
                      "rounds) into the results folder's results.json")
    parser.add_argument("--build-dir", type=Path,
                        help="a default build of the repository (demo-payload/, bench/)")
    parser.add_argument("--source-dir", type=Path,
                        default=Path(__file__).resolve().parents[1])
    parser.add_argument("--work-dir", type=Path, default=Path("/tmp/lumivane-bench"))
    parser.add_argument("--results-dir", type=Path,
                        default=Path(__file__).resolve().parent / "results")
    parser.add_argument("--sizes", type=lambda t: [int(x) for x in t.split(",")],
                        help="payload sizes in MiB besides the demo payload, e.g. 150,300,600")
    parser.add_argument("--rounds", type=int)
    parser.add_argument("--build-rounds", type=int,
                        help="rounds of the build comparison on the largest payload")
    parser.add_argument("--keep", action="store_true", help="keep the generated payloads")
    arguments = parser.parse_args()
    if arguments.report_only is None and arguments.build_dir is None:
        parser.error("--build-dir is required")
    quick = arguments.quick
    arguments.mode = "quick" if quick else "inspection" if arguments.inspection_only else "full"
    arguments.sizes = arguments.sizes or ([16] if quick else [150, 300, 600])
    arguments.rounds = arguments.rounds or (1 if quick else 5)
    arguments.build_rounds = arguments.build_rounds or (1 if quick else 3)
    return arguments


def check_tools(build_dir):
    """The built programs the run needs, by name; exits with MISSING_TOOL naming whatever is
    missing."""
    tools = {"mapwrite": build_dir / "bench" / "bench_mapwrite",
             "tool": build_dir / "lumivane-payload",
             "stub": build_dir / "TesqarLumivaneSetupStub.exe"}
    missing = [name for name in ("wine", "wineserver", "makensis", "gnuplot", "cmake", "cp",
                                     "openssl")
               if shutil.which(name) is None]
    if not Path("/usr/bin/time").is_file():
        missing.append("/usr/bin/time (GNU time)")
    for built in tools.values():
        if not built.is_file():
            missing.append(str(built) + " (build the repository first)")
    if not (build_dir / "demo-payload" / ARCHIVE).is_file():
        missing.append(str(build_dir / "demo-payload") + " (a default build, without a payload "
                       "manifest)")
    if missing:
        print("bench: missing: " + ", ".join(missing) + "; tools/install-dependencies.sh "
              "installs the packages", file=sys.stderr)
        raise SystemExit(MISSING_TOOL)
    return tools


def write_results(results, results_dir):
    results_dir.mkdir(parents=True, exist_ok=True)
    table = report.write_markdown(results, results_dir / "results.md")
    report.write_chart(results, results_dir)
    print(table)


def inspect_only(arguments, tools, work):
    """The inspection rows alone, put into the results folder's results.json."""
    saved = arguments.results_dir / "results.json"
    if not saved.is_file():
        raise SystemExit("bench: --inspection-only needs a results.json in " +
                         str(arguments.results_dir))
    results = json.loads(saved.read_text(encoding="utf-8"))
    try:
        demo_dir = arguments.build_dir / "demo-payload"
        payloads = [make_payload(demo_dir, work, None)]
        for mib in arguments.sizes:
            log("generating the %d MiB payload" % mib)
            payloads.append(make_payload(demo_dir, work, mib))
        for payload in payloads:
            pack_payload(payload, tools["tool"], tools["stub"], work, check=True)
        results["inspection"] = measure_inspection(arguments, tools, payloads, PACKED.name)
    finally:
        if not arguments.keep:
            shutil.rmtree(work, ignore_errors=True)
    saved.write_text(json.dumps(results, indent=1) + "\n")
    write_results(results, arguments.results_dir)


def main():
    arguments = parse_arguments()
    if arguments.report_only is not None:
        results = json.loads(arguments.report_only.read_text(encoding="utf-8"))
        write_results(results, arguments.results_dir)
        return
    arguments.build_dir = arguments.build_dir.resolve()
    tools = check_tools(arguments.build_dir)
    work = arguments.work_dir.resolve()
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    if arguments.inspection_only:
        inspect_only(arguments, tools, work)
        return
    began = time.monotonic()
    log("mode %s, sizes demo + %s MiB, %d rounds, work in %s" %
        (arguments.mode, arguments.sizes, arguments.rounds, work))
    prefixes = []
    try:
        results = measure(arguments, tools, work, prefixes)
    finally:
        for prefix in prefixes:
            prefix.close()
        if not arguments.keep:
            shutil.rmtree(work, ignore_errors=True)
    results["seconds"] = time.monotonic() - began
    arguments.results_dir.mkdir(parents=True, exist_ok=True)
    (arguments.results_dir / "results.json").write_text(json.dumps(results, indent=1) + "\n")
    write_results(results, arguments.results_dir)
    log("done in %.0f s; results in %s" % (results["seconds"], arguments.results_dir))


if __name__ == "__main__":
    main()
