"""The schedule of a benchmark run: what is built and run in which order, and the raw figures
it collects (the dictionary that becomes results.json).

Contenders alternate within every round (the order shifts by one each round) and the payload
sizes run up in one round and down in the next, so that no contender always runs right after
the same other one.
"""

import datetime
import os

from contenders import (BOOTSTRAPPER, INSPECTION_STEPS, NATIVES, PACKED, build_bootstrapper,
                        build_peer, cat_payload, inspect_payload, log, make_payload, pack_payload,
                        wine_contenders)
from measuring import CrowdedMachineFolder, WinePrefix, run_cold, run_native, run_wine

BUILD_STEPS = ["cmake", "pack", "makensis", "cat"]
# The crowded machine folder's scenario: what a user may put there, which every run's sweep of
# leftovers must pass over at a bounded cost.
CROWDED_LOOK_ALIKES = 3000
CROWDED_UNRELATED = 100000


def rotated(items, shift):
    shift %= len(items)
    return items[shift:] + items[:shift]


def measure(arguments, tools, work, prefixes):
    """Builds every contender around every payload and runs them; returns the raw results.
    Every Wine prefix made is appended to `prefixes`, for the caller to close."""
    demo_dir = arguments.build_dir / "demo-payload"
    payloads = [make_payload(demo_dir, work, None)]
    for mib in arguments.sizes:
        log("generating the %d MiB payload" % mib)
        payloads.append(make_payload(demo_dir, work, mib))

    results = {
        "date": datetime.date.today().isoformat(),
        "cores": os.cpu_count(),
        "mode": arguments.mode,
        "rounds": arguments.rounds,
        "sizes": [{"label": p.label, "bytes": p.size} for p in payloads],
        "smallest": payloads[0].label,
        "largest": payloads[-1].label,
    }
    results["build"] = measure_builds(arguments, tools, work, payloads)
    results["inspection"] = measure_inspection(arguments, tools, payloads)
    contenders = wine_contenders(payloads) + NATIVES
    results["contenders"] = [c._asdict() for c in contenders]
    log("contenders: " + ", ".join(c.name for c in contenders))
    results.update(measure_runs(arguments, tools, work, payloads, contenders, prefixes))
    return results


def measure_builds(arguments, tools, work, payloads):
    """Each payload built once by every build step; the largest again in alternating rounds.
    Every round also packs the smallest payload, the reference for pack's memory."""
    smallest, largest = payloads[0], payloads[-1]

    def step(key, payload, check=False):
        if key == "cmake":
            return build_bootstrapper(payload, arguments.source_dir, work)
        if key == "pack":
            return pack_payload(payload, tools["tool"], tools["stub"], work, check=check)
        if key == "makensis":
            measured = build_peer(payload, work, crc_check=True)
            build_peer(payload, work, crc_check=False)
            return measured
        return cat_payload(payload, work)

    per_size = {}
    for payload in payloads:
        log("building around the %s payload (%.1f MiB)" % (payload.label, payload.mib))
        per_size[payload.label] = {key: step(key, payload, check=True) for key in BUILD_STEPS}
    times = {key: [per_size[largest.label][key][0]] for key in BUILD_STEPS}
    memories = {key: [per_size[largest.label][key][1]] for key in BUILD_STEPS}
    pack_small = {"time": [per_size[smallest.label]["pack"][0]],
                  "memory_kib": [per_size[smallest.label]["pack"][1]]}
    for round_index in range(1, arguments.build_rounds):
        log("build round %d of %d" % (round_index + 1, arguments.build_rounds))
        for key in rotated(BUILD_STEPS, round_index):
            seconds, peak = step(key, largest)
            times[key].append(seconds)
            memories[key].append(peak)
            if key == "pack":
                seconds, peak = step(key, smallest)
                pack_small["time"].append(seconds)
                pack_small["memory_kib"].append(peak)
    return {
        "payload": largest.label,
        "smallest": smallest.label,
        "time": times,
        "memory_kib": memories,
        "per_size": {label: {key: {"seconds": v[0], "memory_kib": v[1]} for key, v in d.items()}
                     for label, d in per_size.items()},
        "pack_smallest": pack_small,
    }


def measure_inspection(arguments, tools, payloads, executable=BOOTSTRAPPER.name):
    """`list`, `verify` and `openssl dgst -sha256` once on every payload (for memory against
    size), then on the largest in alternating rounds. Every file they read has just been written
    or read, so each runs from the page cache."""
    largest = payloads[-1]

    def step(key, payload):
        return inspect_payload(key, payload, tools["tool"], payload.executables[executable])

    per_size = {}
    for payload in payloads:
        log("inspecting the %s payload" % payload.label)
        per_size[payload.label] = {key: step(key, payload) for key in INSPECTION_STEPS}
    times = {key: [per_size[largest.label][key][0]] for key in INSPECTION_STEPS}
    memories = {key: [per_size[largest.label][key][1]] for key in INSPECTION_STEPS}
    for round_index in range(1, arguments.rounds):
        for key in rotated(INSPECTION_STEPS, round_index):
            seconds, peak = step(key, largest)
            times[key].append(seconds)
            memories[key].append(peak)
    return {
        "date": datetime.date.today().isoformat(),
        "payload": largest.label,
        "smallest": payloads[0].label,
        "time": times,
        "memory_kib": memories,
        "per_size": {label: {key: {"seconds": v[0], "memory_kib": v[1]} for key, v in d.items()}
                     for label, d in per_size.items()},
    }


def measure_runs(arguments, tools, work, payloads, contenders, prefixes):
    """The rounds of runs: every contender on every payload with a warm wineserver; then, on
    the smallest and the largest payload, the start-up to the Windows 7 refusal, every Wine
    contender in a cold wineserver, and every Wine contender with its memory sampled."""
    smallest, largest = payloads[0], payloads[-1]
    ends = [smallest, largest] if smallest is not largest else [smallest]
    wine = [c.name for c in contenders if c.kind == "wine"]
    names = [c.name for c in contenders]

    log("creating the Wine prefixes")
    prefixes.append(WinePrefix(work / "wine-win10", "win10"))
    prefixes.append(WinePrefix(work / "wine-win7", "win7"))
    win10, win7 = prefixes[-2:]
    temporary = work / "temp"

    # One warm-up run of each Wine contender, which also proves it works before the rounds:
    # the first program in a new prefix pays for Wine's own files.
    for name in wine:
        run_wine(win10, smallest.executables[name], temporary, kind="warm-up")
    run_wine(win7, smallest.executables[BOOTSTRAPPER.name], temporary, expect_refusal=True,
             kind="warm-up")

    def run(name, payload):
        if name in wine:
            return run_wine(win10, payload.executables[name], temporary,
                            redistributable_size=payload.files[-1].stat().st_size)
        destination = temporary / name
        if name == "mapwrite":
            command = [str(tools["mapwrite"]), str(destination), *map(str, payload.files)]
        else:
            command = ["cp", *map(str, payload.files), str(destination)]
        return {"redist": run_native(command, payload, destination)}

    warm = {p.label: {name: [] for name in names} for p in payloads}
    cold = {p.label: {name: [] for name in wine} for p in ends}
    startup = {p.label: [] for p in ends}
    memory = {p.label: {name: [] for name in wine} for p in ends}
    file_memory = {p.label: {name: [] for name in wine} for p in ends}
    for round_index in range(arguments.rounds):
        log("round %d of %d" % (round_index + 1, arguments.rounds))
        order = rotated(names, round_index)
        sizes = payloads if round_index % 2 == 0 else list(reversed(payloads))
        for payload in sizes:
            for name in order:
                warm[payload.label][name].append(run(name, payload))
        pair = ends if round_index % 2 == 0 else list(reversed(ends))
        for payload in pair:
            startup[payload.label].append(run_wine(win7, payload.executables[BOOTSTRAPPER.name],
                                                   temporary, expect_refusal=True,
                                                   kind="start-up")["total"])
        for payload in pair:
            for name in rotated(wine, round_index):
                cold[payload.label][name].append(run_cold(
                    win10, payload.executables[name], temporary,
                    redistributable_size=payload.files[-1].stat().st_size))
        for payload in pair:
            for name in rotated(wine, round_index):
                sample = run_wine(win10, payload.executables[name], temporary, watch_memory=True,
                                  kind="memory")
                memory[payload.label][name].append(sample["memory"])
                file_memory[payload.label][name].append(sample["file_memory"])
    return {
        "runs": warm,
        "cold": cold,
        "startup": startup,
        "memory_kib": memory,
        "file_memory_kib": file_memory,
        "identical_to_pack": PACKED.name not in wine,
        "machine_folder": measure_machine_folder(arguments, win10, smallest, temporary),
    }


def measure_machine_folder(arguments, prefix, payload, temporary):
    """The bootstrapper on `payload` with its machine folder empty and crowded (see
    CrowdedMachineFolder), in alternating order, each run timed and its memory sampled."""
    log("crowding the machine folder: %d look-alikes, %d unrelated entries"
        % (CROWDED_LOOK_ALIKES, CROWDED_UNRELATED))
    folder = CrowdedMachineFolder(prefix, CROWDED_LOOK_ALIKES, CROWDED_UNRELATED)
    figures = {"empty": {"total": [], "memory_kib": []},
               "crowded": {"total": [], "memory_kib": []}}
    executable = payload.executables[BOOTSTRAPPER.name]
    try:
        for round_index in range(arguments.rounds):
            order = ["empty", "crowded"] if round_index % 2 == 0 else ["crowded", "empty"]
            for scenario in order:
                if scenario == "crowded":
                    folder.crowd()
                else:
                    folder.clear()
                sample = run_wine(prefix, executable, temporary, watch_memory=True,
                                  kind="%s machine folder" % scenario)
                figures[scenario]["total"].append(sample["total"])
                figures[scenario]["memory_kib"].append(sample["memory"])
                folder.check()
    finally:
        folder.clear()
    return {"payload": payload.label, "look_alikes": CROWDED_LOOK_ALIKES,
            "unrelated": CROWDED_UNRELATED, **figures}
