"""From the raw results (results.json) to what the benchmark tells: summaries, the targets and
their verdicts, the Markdown tables of results.md and the chart.

Every figure is a median over the rounds with min and max. A target is judged round by round
(each round's ratio compares figures measured in that same round): met or missed only when
every round agrees, otherwise too noisy to conclude.
"""

import statistics
import subprocess

MIB = 1 << 20

# Targets.
EXTRACTION_OVER_CP = 1.0
PEER_DEFAULT_FACTOR = 5.0
PEER_NOCRC_FACTOR = 2.0
PACK_OVER_CAT = 2.0
PACK_MEMORY_LIMIT_KIB = 16 * 1024
MEMORY_LIMIT_KIB = 8 * 1024
STARTUP_TOLERANCE = 0.05
INSPECTION_OVER_OPENSSL = 1.5
INSPECTION_MEMORY_GROWTH_KIB = 2 * 1024
NOISY_SPREAD = 0.25

BUILD_NAMES = {
    "cmake": "our build: CMake configure + build (stub, `pack`)",
    "pack": "`pack` alone (prebuilt stub + manifest)",
    "makensis": "makensis (default script)",
    "cat": "`cat` of the payload files",
}

INSPECTION_NAMES = {
    "list": "`lumivane-payload list` of the executable",
    "verify": "`lumivane-payload verify` of the executable and its manifest",
    "openssl": "`openssl dgst -sha256` of the payload files",
}


# ----------------------------------------------------------------------------------------------
# Statistics and verdicts


def summary(values):
    values = [v for v in values if v is not None]
    if not values:
        return None
    return {"median": statistics.median(values), "min": min(values), "max": max(values),
            "n": len(values)}


def spread(s):
    return (s["max"] - s["min"]) / s["median"] if s and s["median"] > 0 else 0.0


def verdict(values, passes):
    """`values` holds one figure per round; a target is met or missed only when every round
    agrees."""
    if not values:
        return "not measured"
    outcomes = {passes(v) for v in values}
    if len(values) == 1:
        return ("met" if outcomes == {True} else "missed") + " (one round: no noise verdict)"
    if outcomes == {True}:
        return "met"
    if outcomes == {False}:
        return "missed"
    return "too noisy to conclude (rounds disagree)"


def combined_verdict(verdicts):
    """One verdict from several that must all hold (a limit at every payload size)."""
    if any(v.startswith("missed") for v in verdicts):
        return "missed"
    if all(v.startswith("met") for v in verdicts):
        return verdicts[0] if len(set(verdicts)) == 1 else "met"
    return "too noisy to conclude (rounds disagree)"


def per_round(numerators, denominators):
    """Round-by-round ratios of two lists measured in the same rounds."""
    return [n / d for n, d in zip(numerators, denominators)
            if n is not None and d is not None and d > 0]


def fmt_s(s, unit="s", digits=3):
    if s is None:
        return "-"
    return "%.*f %s (%.*f-%.*f)" % (digits, s["median"], unit, digits, s["min"], digits,
                                   s["max"])


def fmt_ratio(s):
    if s is None:
        return "-"
    return "%.2f (%.2f-%.2f)" % (s["median"], s["min"], s["max"])


def fmt_mib(s, digits=1):
    """A summary of KiB figures, in MiB."""
    if s is None:
        return "-"
    return fmt_s({k: v / 1024 if k != "n" else v for k, v in s.items()}, unit="MiB",
                 digits=digits)


def median(values):
    return statistics.median(values) if values else 0.0


# ----------------------------------------------------------------------------------------------
# Analysis


def wine_names(results):
    return [c["name"] for c in results["contenders"] if c["kind"] == "wine"]


def labels_of(results):
    return {c["name"]: c["label"] for c in results["contenders"]}


def field(samples, key):
    return [s.get(key) for s in samples]


def marginal(results, name, key="redist"):
    """Per round: the contender's time on the largest payload over its time on the smallest
    in the same round, which removes Wine's, cmd's and the process's start-up."""
    runs = results["runs"]
    large = runs[results["largest"]][name]
    small = runs[results["smallest"]][name]
    return [None if a.get(key) is None or b.get(key) is None else a[key] - b[key]
            for a, b in zip(large, small)]


def cold_totals(results, label, name, with_server):
    return [s["total"] + (s["server"] if with_server else 0.0)
            for s in results["cold"][label][name]]


def figures_of(results):
    """Summaries per payload and contender: warm `redist`, `total`, `written` and `marginal`
    (over the smallest payload)."""
    figures = {}
    for size in results["sizes"]:
        label = size["label"]
        figures[label] = {}
        for name, samples in results["runs"][label].items():
            figure = {key: summary(field(samples, key)) for key in ("redist", "total",
                                                                       "written")}
            if label != results["smallest"]:
                small = results["runs"][results["smallest"]][name]
                figure["marginal"] = summary(
                    [a["redist"] - b["redist"] for a, b in zip(samples, small)])
            figures[label][name] = figure
    return figures


def target_rows(results):
    """The targets as rows: target, measured, verdict and what the figures say about it."""
    small, large = results["smallest"], results["largest"]
    names = wine_names(results)
    packed = "packed" in names
    warm_total = lambda name: field(results["runs"][large][name], "total")  # noqa: E731
    rows = []

    if large != small:
        ours = marginal(results, "bootstrapper")
        cp = marginal(results, "cp")
        over_cp = per_round(ours, cp)
        measured = "%s x `cp` (%s against %s); %s x mapped write" % (
            fmt_ratio(summary(over_cp)), fmt_s(summary(ours)), fmt_s(summary(cp)),
            fmt_ratio(summary(per_round(ours, marginal(results, "mapwrite")))))
        if packed:
            measured += "; `pack` output: %s x `cp`" % fmt_ratio(
                summary(per_round(marginal(results, "packed"), cp)))
        found = ("the last file has its full size after a marginal %s; the rest is the "
                 "redistributable's start" % fmt_s(summary(marginal(results, "bootstrapper",
                                                                     "written"))))
        rows.append({
            "target": "Extraction of the executable the build makes at most %.1f x `cp` "
                      "(marginal cost of %s over %s, warm wineserver)"
                      % (EXTRACTION_OVER_CP, large, small),
            "measured": measured, "found": found,
            "verdict": verdict(over_cp, lambda r: r <= EXTRACTION_OVER_CP)})

    fixed = "ours %s, NSIS %s, CRCCheck off %s" % tuple(
        fmt_s(summary(field(results["runs"][small][n], "total")))
        for n in ("bootstrapper", "nsis", "nsis-nocrc"))
    for peer, factor, text in (("nsis", PEER_DEFAULT_FACTOR, "NSIS as shipped (CRC check on)"),
                               ("nsis-nocrc", PEER_NOCRC_FACTOR, "NSIS with `CRCCheck off`")):
        ratios = per_round(warm_total(peer), warm_total("bootstrapper"))
        measured = "NSIS takes %s x: %s against our %s" % (
            fmt_ratio(summary(ratios)), fmt_s(summary(warm_total(peer))),
            fmt_s(summary(warm_total("bootstrapper"))))
        if packed:
            measured += "; `pack` output: %s x" % fmt_ratio(
                summary(per_round(warm_total(peer), warm_total("packed"))))
        rows.append({
            "target": "End to end at least %.0f x faster than %s, %s, warm wineserver"
                      % (factor, text, large),
            "measured": measured,
            "found": "start to exit with the %s payload (Wine's and cmd's start-up and the "
                     "programs' own): %s" % (small, fixed),
            "verdict": verdict(ratios, lambda r: r >= factor)})

    ours_cold = cold_totals(results, large, "bootstrapper", False)
    ours_started = cold_totals(results, large, "bootstrapper", True)
    parts = []
    for peer in ("nsis", "nsis-nocrc"):
        parts.append("%s %s x (%s x with the server's start)" % (
            "NSIS" if peer == "nsis" else "CRCCheck off",
            fmt_ratio(summary(per_round(cold_totals(results, large, peer, False), ours_cold))),
            fmt_ratio(summary(per_round(cold_totals(results, large, peer, True),
                                        ours_started)))))
    server = summary([s["server"] for s in results["cold"][large]["bootstrapper"]])
    rows.append({
        "target": "End to end in a cold wineserver (stopped and started before the run), %s"
                  % large,
        "measured": "ours %s, %s with the server's start; %s" % (
            fmt_s(summary(ours_cold)), fmt_s(summary(ours_started)), "; ".join(parts)),
        "found": "the server's start takes %s; the rest of the cold cost is Wine starting its "
                 "session (wineboot, services) for the first program" % fmt_s(server),
        "verdict": "reported"})

    build = results["build"]
    pack_time, cat_time = build["time"]["pack"], build["time"]["cat"]
    over_cat = per_round(pack_time, cat_time)
    rows.append({
        "target": "Build of the %s executable (`pack`) at most %.0f x `cat`'s time"
                  % (build["payload"], PACK_OVER_CAT),
        "measured": "%s x: %s against %s" % (fmt_ratio(summary(over_cat)),
                                             fmt_s(summary(pack_time), digits=2),
                                             fmt_s(summary(cat_time), digits=2)),
        "found": "",
        "verdict": verdict(over_cat, lambda r: r <= PACK_OVER_CAT)})

    pack_memory = {label: [d["pack"]["memory_kib"]] for label, d in build["per_size"].items()}
    pack_memory[build["payload"]] += build["memory_kib"]["pack"][1:]
    pack_memory[build["smallest"]] += build["pack_smallest"]["memory_kib"][1:]
    largest_memory = max(max(v) for v in pack_memory.values())
    rows.append({
        "target": "`pack`'s peak memory at most %d MiB at every payload size"
                  % (PACK_MEMORY_LIMIT_KIB // 1024),
        "measured": "; ".join("%s %.1f MiB" % (label, max(v) / 1024)
                              for label, v in pack_memory.items()),
        "found": "largest %.1f MiB" % (largest_memory / 1024),
        "verdict": combined_verdict([verdict(v, lambda kib: kib <= PACK_MEMORY_LIMIT_KIB)
                                     for v in pack_memory.values()])})

    nsis_time, nsis_memory = build["time"]["makensis"], build["memory_kib"]["makensis"]
    beaten = [t < nt and m < nm for t, nt, m, nm in
              zip(pack_time, nsis_time, build["memory_kib"]["pack"], nsis_memory)]
    rows.append({
        "target": "`pack` beats makensis in time and in memory, %s" % build["payload"],
        "measured": "`pack` %s, %s; makensis %s, %s" % (
            fmt_s(summary(pack_time), digits=2), fmt_mib(summary(build["memory_kib"]["pack"])),
            fmt_s(summary(nsis_time), digits=2), fmt_mib(summary(nsis_memory), digits=0)),
        "found": "",
        "verdict": verdict(beaten, lambda b: b)})

    cmake_time, cmake_memory = build["time"]["cmake"], build["memory_kib"]["cmake"]
    demo_cmake = build["per_size"][build["smallest"]]["cmake"]["seconds"]
    rows.append({
        "target": "Our whole build from scratch (CMake configure + build), %s" % build["payload"],
        "measured": "%s, %s (the largest process: a compiler)" % (
            fmt_s(summary(cmake_time), digits=1), fmt_mib(summary(cmake_memory), digits=0)),
        "found": "the same build around the %s payload: %.1f s (compiling the stub and the "
                 "payload tool dominates)" % (build["smallest"], demo_cmake),
        "verdict": "reported"})

    rows += inspection_rows(results.get("inspection"))

    memory = results["memory_kib"][large]["bootstrapper"]
    rows.append({
        "target": "Peak private memory of the run below %d MiB, %s"
                  % (MEMORY_LIMIT_KIB // 1024, large),
        "measured": fmt_mib(summary(memory)),
        "found": "%s: %s" % (small, fmt_mib(summary(results["memory_kib"][small]
                                                    ["bootstrapper"]))),
        "verdict": verdict(memory, lambda kib: kib < MEMORY_LIMIT_KIB)})

    startup = per_round(results["startup"][large], results["startup"][small])
    rows.append({
        "target": "Start-up to the Windows 7 refusal with %s within %d%% of %s"
                  % (large, 100 * STARTUP_TOLERANCE, small),
        "measured": "%s x" % fmt_ratio(summary(startup)),
        "found": "%s against %s" % (fmt_s(summary(results["startup"][large])),
                                    fmt_s(summary(results["startup"][small]))),
        "verdict": verdict(startup, lambda r: r <= 1 + STARTUP_TOLERANCE)})
    return rows


def inspection_rows(inspection):
    """`list` and `verify` against `openssl dgst -sha256` of the same files, and their memory
    from the smallest to the largest payload; none for results without them."""
    if not inspection:
        return []
    rows = []
    large, small = inspection["payload"], inspection["smallest"]
    times, memories = inspection["time"], inspection["memory_kib"]
    openssl = times["openssl"]
    for key in ("list", "verify"):
        ratios = per_round(times[key], openssl)
        rows.append({
            "target": "`%s` of the %s executable at most %.1f x `openssl dgst -sha256` of the "
                      "same payload files" % (key, large, INSPECTION_OVER_OPENSSL),
            "measured": "%s x: %s against %s" % (fmt_ratio(summary(ratios)),
                                                 fmt_s(summary(times[key]), digits=2),
                                                 fmt_s(summary(openssl), digits=2)),
            "found": "",
            "verdict": verdict(ratios, lambda r: r <= INSPECTION_OVER_OPENSSL)})
    verdicts, measured = [], []
    for key in ("list", "verify"):
        base = inspection["per_size"][small][key]["memory_kib"]
        growth = [kib - base for kib in memories[key]]
        verdicts.append(verdict(growth, lambda g: g <= INSPECTION_MEMORY_GROWTH_KIB))
        measured.append("`%s` %.1f MiB at %s, %s at %s" % (
            key, base / 1024, small, fmt_mib(summary(memories[key])), large))
    rows.append({
        "target": "`list` and `verify` peak memory flat: at most %d MiB more at %s than at %s"
                  % (INSPECTION_MEMORY_GROWTH_KIB // 1024, large, small),
        "measured": "; ".join(measured),
        "found": "`openssl dgst` %s; the rest is the libraries every run maps" %
                 fmt_mib(summary(memories["openssl"])),
        "verdict": combined_verdict(verdicts)})
    return rows


def write_inspection_tables(out, inspection, results_date):
    if not inspection:
        return
    out.append("## Inspection: `list` and `verify` against `openssl dgst -sha256`\n")
    out.append("Time and peak memory (GNU time) of each step on the %s payload, every file it "
               "reads in the page cache; `verify` also compares every payload file with its "
               "source and sums the image's checksum.%s\n" % (
                   inspection["payload"],
                   "" if inspection["date"] == results_date else
                   " Measured on %s, alone (`run.py --inspection-only`), on the output of `pack`."
                   % inspection["date"]))
    out.append("| Step | Time | Peak memory | Time / `openssl` |")
    out.append("|---|---|---|---|")
    openssl = median(inspection["time"]["openssl"])
    for key in INSPECTION_NAMES:
        out.append("| %s | %s | %s | %.2f |" % (
            INSPECTION_NAMES[key], fmt_s(summary(inspection["time"][key]), digits=2),
            fmt_mib(summary(inspection["memory_kib"][key])),
            median(inspection["time"][key]) / openssl if openssl else 0.0))
    out.append("")
    out.append("Per payload size (one run each):\n")
    out.append("| Payload | " + " | ".join(INSPECTION_NAMES[k] for k in INSPECTION_NAMES) + " |")
    out.append("|---" * (1 + len(INSPECTION_NAMES)) + "|")
    for label, d in inspection["per_size"].items():
        out.append("| %s | %s |" % (label, " | ".join(
            "%.2f s, %.1f MiB" % (d[k]["seconds"], d[k]["memory_kib"] / 1024)
            for k in INSPECTION_NAMES)))
    out.append("")


def noisy_figures(results, figures):
    noisy = []
    for label, by_name in figures.items():
        for name, figure in by_name.items():
            for kind in ("redist", "total"):
                s = figure[kind]
                if s and s["n"] > 1 and spread(s) > NOISY_SPREAD:
                    noisy.append("%s %s %s: spread %.0f%%" % (label, name, kind,
                                                               100 * spread(s)))
    for label, by_name in results["cold"].items():
        for name in by_name:
            s = summary(cold_totals(results, label, name, False))
            if s and s["n"] > 1 and spread(s) > NOISY_SPREAD:
                noisy.append("%s %s cold total: spread %.0f%%" % (label, name, 100 * spread(s)))
    return noisy


# ----------------------------------------------------------------------------------------------
# Markdown


def contender_table(out, columns, labels, rows):
    """Appends a table with a column per contender; `rows` are (first cell, cells)."""
    out.append("| Payload | " + " | ".join(labels[c] for c in columns) + " |")
    out.append("|---" * (1 + len(columns)) + "|")
    for first, cells in rows:
        out.append("| %s | %s |" % (first, " | ".join(cells)))
    out.append("")


def target_table(results):
    """The targets as a Markdown table (also what the README's Benchmark section shows)."""
    out = ["| Target | Measured (median, min-max over rounds) | Found | Verdict |",
           "|---|---|---|---|"]
    for row in target_rows(results):
        out.append("| %s | %s | %s | %s |" % (row["target"], row["measured"],
                                              row["found"] or "-", row["verdict"]))
    return "\n".join(out) + "\n"


def write_markdown(results, path):
    figures = figures_of(results)
    small, large = results["smallest"], results["largest"]
    labels = labels_of(results)
    wine = wine_names(results)
    everyone = [c["name"] for c in results["contenders"]]
    sizes = [s["label"] for s in results["sizes"]]
    mib = {s["label"]: s["bytes"] / MIB for s in results["sizes"]}
    out = ["# Benchmark results\n"]
    out.append(
        "%s, %d cores (`nproc`), %s run: %d round(s), median (min-max) per figure; contenders "
        "alternate within each round. Every Wine run starts a fresh copy of the executable, "
        "made just before it into a new folder (in the page cache, as a file just downloaded "
        "is, but never run before). *Warm*: the prefix's wineserver stays alive between runs; "
        "*cold*: it is stopped and started again before the run. Dirty pages are flushed "
        "before every timed run. Total time of the run: %.0f s.\n"
        % (results["date"], results["cores"], results["mode"], results["rounds"],
           results.get("seconds", 0)))
    if results.get("identical_to_pack"):
        out.append("The executable the build makes is byte for byte the one `pack` makes of the "
                   "stub with the same manifest, for every payload: one bootstrapper "
                   "contender.\n")
    else:
        out.append("The executable the build makes differs from the one `pack` makes of the "
                   "stub with the same manifest: both run as contenders.\n")

    out.append("## Targets\n")
    out.append(target_table(results))

    out.append("## Extraction: start to the redistributable's start (warm wineserver)\n")
    out.append("For the Wine contenders the time from starting `wine cmd /c` to the first byte "
               "of the redistributable stand-in's report (requirement checks, writing the payload "
               "files, starting the stand-in); for the native ones the whole copy. *Marginal* is "
               "the time over the same contender's run on the %s payload in the same round, "
               "which removes Wine's and cmd's start-up.\n" % small)
    rows = [("%s (%.1f MiB)" % (label, mib[label]),
             [fmt_s(figures[label][c]["redist"]) for c in everyone]) for label in sizes]
    rows += [("marginal, %s" % label, [fmt_s(figures[label][c]["marginal"]) for c in everyone])
             for label in sizes if label != small]
    contender_table(out, everyone, labels, rows)
    out.append("Start to the last file written (the redistributable, written last, has its full "
               "size; polled like the report line):\n")
    contender_table(out, wine, labels, [(label, [fmt_s(figures[label][c]["written"])
                                                 for c in wine]) for label in sizes])

    out.append("## End to end: start to exit, warm wineserver\n")
    contender_table(out, wine, labels, [(label, [fmt_s(figures[label][c]["total"])
                                                 for c in wine]) for label in sizes])

    out.append("## End to end: start to exit, cold wineserver\n")
    out.append("The run alone, and the server's start (`wineserver -p` after `wineserver -k`) "
               "plus the run. The run includes Wine's start of its session (wineboot and the "
               "services) for the server's first program.\n")
    rows = []
    for label in results["cold"]:
        rows.append(("%s, run" % label, [fmt_s(summary(cold_totals(results, label, c, False)))
                                         for c in wine]))
        rows.append(("%s, server start + run" % label,
                     [fmt_s(summary(cold_totals(results, label, c, True))) for c in wine]))
        rows.append(("%s, start to the redistributable's start" % label,
                     [fmt_s(summary(field(results["cold"][label][c], "redist")))
                      for c in wine]))
    contender_table(out, wine, labels, rows)

    out.append("## Start-up to the refusal (prefix set to Windows 7)\n")
    out.append("| Payload | Time to exit 1 |")
    out.append("|---|---|")
    for label, values in results["startup"].items():
        out.append("| %s | %s |" % (label, fmt_s(summary(values))))
    out.append("")

    out.append("## Peak private memory while running (RssAnon of the Wine process, sampled "
               "every ~0.5 ms)\n")
    contender_table(out, wine, labels, [
        (label, [fmt_mib(summary(results["memory_kib"][label][c])) for c in wine])
        for label in results["memory_kib"]])
    out.append("File-backed resident memory at its peak (RssFile: the mapped image's pages, "
               "shared with the page cache, which the kernel can drop at any time):\n")
    contender_table(out, wine, labels, [
        (label, ["%.1f MiB" % (median(results["file_memory_kib"][label][c]) / 1024)
                 for c in wine]) for label in results["file_memory_kib"]])

    write_machine_folder_table(out, results.get("machine_folder"))
    write_build_tables(out, results["build"], sizes)
    write_inspection_tables(out, results.get("inspection"), results["date"])

    out.append("## Noise\n")
    noisy = noisy_figures(results, figures)
    if results["rounds"] < 2:
        out.append("One round: no statement about noise.")
    elif noisy:
        out.append("Figures whose spread (max-min over median) exceeds %.0f%%: %s. A target "
                   "above counts as met or missed only when every round agrees." %
                   (100 * NOISY_SPREAD, "; ".join(noisy)))
    else:
        out.append("Every figure's spread (max-min over median) is within %.0f%%; a target "
                   "counts as met or missed only when every round agrees." % (100 * NOISY_SPREAD))
    out.append("")
    out.append("![Time against payload size](chart.png)")
    text = "\n".join(out) + "\n"
    path.write_text(text, encoding="utf-8")
    return text


def write_machine_folder_table(out, folder):
    """The bootstrapper with its machine folder empty and crowded; nothing for results of a run
    that did not measure it."""
    if not folder:
        return
    out.append("## A crowded machine folder (warm wineserver)\n")
    out.append("The bootstrapper on the %s payload with the Windows directory's Temp empty, and "
               "holding %d look-alikes of run directories that no sweep may remove (each with a "
               "directory link inside) and %d unrelated files, in alternating order. What the "
               "sweep of leftovers costs a run there; reported, no target.\n"
               % (folder["payload"], folder["look_alikes"], folder["unrelated"]))
    out.append("| Machine folder | Start to exit | Peak private memory |")
    out.append("|---|---|---|")
    for scenario in ("empty", "crowded"):
        out.append("| %s | %s | %s |" % (scenario, fmt_s(summary(folder[scenario]["total"])),
                                         fmt_mib(summary(folder[scenario]["memory_kib"]))))
    extra_time = per_round(folder["crowded"]["total"], folder["empty"]["total"])
    out.append("| crowded / empty | %s | %s |" % (
        fmt_ratio(summary(extra_time)),
        fmt_ratio(summary(per_round(folder["crowded"]["memory_kib"],
                                    folder["empty"]["memory_kib"])))))
    out.append("")


def write_build_tables(out, build, sizes):
    out.append("## Build around the %s payload, from scratch\n" % build["payload"])
    out.append("Peak memory is that of the largest process (GNU time). Our build is the CMake "
               "configure and build of the repository with the payload manifest (the %s payload "
               "takes %.1f s the same way: the rest is the payload's cost); `pack` alone is "
               "`lumivane-payload pack` of the prebuilt stub with the same manifest, whose "
               "output passes `verify`. `pack` on the %s payload in the same rounds: %s, %s.\n"
               % (build["smallest"], build["per_size"][build["smallest"]]["cmake"]["seconds"],
                  build["smallest"], fmt_s(summary(build["pack_smallest"]["time"]), digits=3),
                  fmt_mib(summary(build["pack_smallest"]["memory_kib"]))))
    out.append("| Step | Time | Peak memory | Time / `cat` | Memory / `cat` |")
    out.append("|---|---|---|---|---|")
    cat_time = median(build["time"]["cat"])
    cat_memory = median(build["memory_kib"]["cat"])
    for key in BUILD_NAMES:
        out.append("| %s | %s | %s | %.1f | %.1f |" % (
            BUILD_NAMES[key], fmt_s(summary(build["time"][key]), digits=2),
            fmt_mib(summary(build["memory_kib"][key])),
            median(build["time"][key]) / cat_time if cat_time else 0.0,
            median(build["memory_kib"][key]) / cat_memory if cat_memory else 0.0))
    out.append("")
    out.append("Per payload size (one build each):\n")
    out.append("| Payload | " + " | ".join(BUILD_NAMES[k] for k in BUILD_NAMES) + " |")
    out.append("|---" * (1 + len(BUILD_NAMES)) + "|")
    for label in sizes:
        d = build["per_size"][label]
        out.append("| %s | %s |" % (label, " | ".join(
            "%.2f s, %.1f MiB" % (d[k]["seconds"], d[k]["memory_kib"] / 1024)
            for k in BUILD_NAMES)))
    out.append("")


# ----------------------------------------------------------------------------------------------
# Chart


def write_chart(results, directory):
    """Time against payload size: the extraction's absolute time and its marginal cost over
    the smallest payload (every contender), and the end-to-end time (the Wine contenders)."""
    figures = figures_of(results)
    labels = labels_of(results)
    everyone = [c["name"] for c in results["contenders"]]
    wine = wine_names(results)
    small = results["smallest"]
    sizes = [(s["label"], s["bytes"] / MIB) for s in results["sizes"]]
    data = directory / "chart.dat"
    lines = []
    for name in everyone:
        lines.append("# " + name)
        for label, mib in sizes:
            f = figures[label][name]
            m = f.get("marginal") or {"median": 0.0, "min": 0.0, "max": 0.0}
            t = f["total"] or {"median": 0.0, "min": 0.0, "max": 0.0}
            lines.append("%.2f %s" % (mib, " ".join(
                "%.4f" % s[k] for s in (f["redist"], m, t) for k in ("median", "min", "max"))))
        lines.append("\n")
    data.write_text("\n".join(lines) + "\n")

    def plots(columns, names):
        return ", ".join("'%s' index %d using 1:%s with yerrorlines title '%s'" % (
            data, everyone.index(name), columns, labels[name].replace("`", ""))
            for name in names)

    script = "\n".join([
        "set terminal pngcairo size 1800,560 font ',10'",
        "set output '%s'" % (directory / "chart.png"),
        "set multiplot layout 1,3 title 'Fresh copy of each executable, warm wineserver, %s, "
        "%d cores, median with min-max'" % (results["date"], results["cores"]),
        "set key top left",
        "set grid",
        "set xlabel 'payload size (MiB)'",
        "set ylabel 'seconds'",
        "set title 'start to the redistributable''s start (Wine) or end of copy (native)'",
        "plot " + plots("2:3:4", everyone),
        "set title 'marginal cost over the %s payload'" % small,
        "plot " + plots("5:6:7", everyone),
        "set title 'end to end: start to exit (Wine)'",
        "plot " + plots("8:9:10", wine),
        "unset multiplot",
    ])
    subprocess.run(["gnuplot"], input=script.encode(), check=True)
    data.unlink()
