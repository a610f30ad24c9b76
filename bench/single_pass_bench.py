#!/usr/bin/env python3
"""Times the single_pass strategy against one ffmpeg filter graph per output
(the lower bound) and against the normalised strategy (transcode_concat), on
the same plans; times one long output of 180 clips against three of 60; and
measures the peak memory of a single pass over 3, 6 and 20 clips of 1080p and
over 12 and 180 small clips, with the fastest preset and with the chosen one.
Prints ratios side by side; see bench/README.md.

CPU time is that of the whole process tree (getrusage of the waited-for
children, which includes every ffmpeg the program ran); wall time is the
elapsed time. Peak memory is the largest sum of the resident sizes of the
program and all its descendants, sampled from /proc every 20 ms.

Environment: CLIPWEAVE_CLI (binary to time; default build-bench/clipweave-cli,
built in Release when missing), BENCH_DIR (default build-bench/data),
PRESET/CRF (default medium/18), OUTPUTS (outputs per workload, default 2),
ROUNDS (default 2), PARTS (any of W, L, M, comma-separated: the workloads
against the bound, the long outputs, the memory rows; default all).
"""
import os
import re
import resource
import shutil
import subprocess
import sys
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build-bench")
DATA = os.environ.get("BENCH_DIR", os.path.join(BUILD, "data"))
PRESET = os.environ.get("PRESET", "medium")
CRF = os.environ.get("CRF", "18")
OUTPUTS = int(os.environ.get("OUTPUTS", "2"))
ROUNDS = int(os.environ.get("ROUNDS", "2"))
NORM = ("scale={w}:{h}:force_original_aspect_ratio=decrease,"
        "pad={w}:{h}:(ow-iw)/2:(oh-ih)/2:color=black,fps=30.0")


def log(msg):
    print("== " + msg, file=sys.stderr, flush=True)


def cli_path():
    cli = os.environ.get("CLIPWEAVE_CLI")
    if cli:
        return cli
    cli = os.path.join(BUILD, "clipweave-cli")
    if not os.path.exists(cli):
        log("building clipweave-cli (Release) in " + BUILD)
        subprocess.run(["cmake", "-S", ROOT, "-B", BUILD, "-G", "Ninja",
                        "-DCMAKE_BUILD_TYPE=Release", "-DCLIPWEAVE_TESTS=OFF"],
                       check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["ninja", "-C", BUILD, "clipweave-cli"], check=True)
    return cli


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-nostdin", "-y", "-hide_banner", "-loglevel", "error", *args],
                   check=True)


def make_clip(path, size, seconds, freq):
    ffmpeg("-f", "lavfi", "-i", f"testsrc2=size={size}:rate=30:duration={seconds}",
           "-f", "lavfi", "-i", f"sine=frequency={freq}:sample_rate=48000:duration={seconds}",
           "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
           "-c:a", "aac", "-b:a", "128k", "-shortest", path)


def library():
    """3 folders x 6 clips of 3 s, 1280x720, 30 fps, with sound (the same
    library as bench/run.sh), an 8 s audio file, and 20 one-clip folders of
    1080p for the memory rows."""
    lib = os.path.join(DATA, "lib720")
    if not os.path.exists(os.path.join(lib, ".done")):
        log("generating " + lib)
        shutil.rmtree(lib, ignore_errors=True)
        for g in "abc":
            os.makedirs(os.path.join(lib, g))
            for i in range(6):
                make_clip(os.path.join(lib, g, f"{g}{i}.mp4"), "1280x720", 3, 220 + 110 * i)
        open(os.path.join(lib, ".done"), "w").close()
    song = os.path.join(DATA, "song8.m4a")
    if not os.path.exists(song):
        ffmpeg("-f", "lavfi", "-i", "sine=frequency=330:sample_rate=44100:duration=8",
               "-c:a", "aac", song)
    big = os.path.join(DATA, "lib1080")
    if not os.path.exists(os.path.join(big, ".done")):
        log("generating " + big)
        shutil.rmtree(big, ignore_errors=True)
        os.makedirs(big)
        for i in range(4):
            make_clip(os.path.join(big, f"src{i}.mp4"), "1920x1080", 1, 220 + 110 * i)
        for k in range(20):
            d = os.path.join(big, f"g{k:02d}")
            os.makedirs(d)
            os.link(os.path.join(big, f"src{k % 4}.mp4"), os.path.join(d, f"c{k:02d}.mp4"))
        open(os.path.join(big, ".done"), "w").close()
    small = os.path.join(DATA, "lib240")
    if not os.path.exists(os.path.join(small, ".done")):
        log("generating " + small)
        shutil.rmtree(small, ignore_errors=True)
        os.makedirs(small)
        for i in range(9):
            make_clip(os.path.join(small, f"src{i}.mp4"), "320x240", 0.5, 220 + 55 * i)
        for g in "abcd":
            os.makedirs(os.path.join(small, g))
            for k in range(45):
                os.link(os.path.join(small, f"src{k % 9}.mp4"),
                        os.path.join(small, g, f"{g}{k:02d}.mp4"))
        open(os.path.join(small, ".done"), "w").close()
    return ([os.path.join(lib, g) for g in "abc"], song,
            [os.path.join(big, f"g{k:02d}") for k in range(20)],
            [os.path.join(small, g) for g in "abcd"])


def tree_memory_kb(root_pid):
    """Resident memory of a process and all its descendants, in KiB: the sum
    of their resident sizes (RSS, which counts the shared libraries every
    ffmpeg maps once per process), and the sum of their proportional sizes
    (PSS, which shares those pages out among the processes that map them)."""
    parents = {}
    rss = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            parents[int(name)] = int(fields[1])
            rss[int(name)] = int(fields[21]) * (os.sysconf("SC_PAGE_SIZE") // 1024)
        except (OSError, IndexError, ValueError):
            pass
    total_rss, total_pss, todo = 0, 0, [root_pid]
    while todo:
        pid = todo.pop()
        total_rss += rss.get(pid, 0)
        try:
            with open(f"/proc/{pid}/smaps_rollup") as f:
                total_pss += next(int(line.split()[1]) for line in f if line.startswith("Pss:"))
        except (OSError, StopIteration, ValueError):
            pass
        todo.extend(c for c, p in parents.items() if p == pid)
    return total_rss, total_pss


def stream_facts(path):
    """(video frames, video seconds, audio seconds) of a finished output."""
    out = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-show_entries",
                          "stream=codec_type,nb_read_frames,duration", "-of", "csv=p=0", path],
                         check=True, capture_output=True, text=True).stdout
    frames, video, audio = 0, 0.0, 0.0
    for line in out.split():
        parts = line.split(",")
        if parts[0] == "video":
            frames, video = int(parts[2]), float(parts[1])
        elif parts[0] == "audio":
            audio = float(parts[1])
    return frames, video, audio


def measure(cmd, stdout=None, sample_memory=False, env=None):
    """(cpu seconds of the whole tree, wall seconds, peak tree RSS in MiB,
    peak tree PSS in MiB)."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    t0 = time.monotonic()
    proc = subprocess.Popen(cmd, stdout=stdout or subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            env=None if env is None else {**os.environ, **env})
    peak = [0, 0]
    if sample_memory:
        def sample():
            while proc.poll() is None:
                rss, pss = tree_memory_kb(proc.pid)
                peak[0] = max(peak[0], rss)
                peak[1] = max(peak[1], pss)
                time.sleep(0.02)
        sampler = threading.Thread(target=sample)
        sampler.start()
    rc = proc.wait()
    wall = time.monotonic() - t0
    if sample_memory:
        sampler.join()
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if rc != 0:
        raise RuntimeError(f"{cmd[0]} exited with {rc}")
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return cpu, wall, peak[0] / 1024.0, peak[1] / 1024.0


def run_cli(cli, folders, out, extra, sample_memory=False, env=None):
    shutil.rmtree(out, ignore_errors=True)
    log_path = out + ".log"
    with open(log_path, "w") as f:
        m = measure([cli, *folders, "--out", out, "--preset", PRESET, "--crf", CRF, *extra],
                    stdout=f, sample_memory=sample_memory, env=env)
    with open(log_path, encoding="utf-8") as f:
        text = f.read()
    made = text.count("[完成] 输出：")
    if "[单次编码] 失败" in text:
        raise RuntimeError("the single pass fell back: see " + log_path)
    return m, made, text


def plans_from_log(text):
    """Each output's clips and frame counts: from the one command of a single
    pass that decodes in its encoder (its inputs and their trims), or from the
    commands of its decoder children."""
    plans, current = [], []
    for line in text.splitlines():
        if not line.startswith("CMD> "):
            if line.startswith("[完成] 输出："):
                plans.append(current)
                current = []
            continue
        words = line.split(" ")
        if "-frames:v" in words:
            clip = words[words.index("-i") + 1]
            current.append((clip, int(words[words.index("-frames:v") + 1])))
        elif "-filter_complex" in words and "trim=end_frame=" in line:
            inputs = [words[i + 1] for i, w in enumerate(words) if w == "-i"]
            graph = words[words.index("-filter_complex") + 1]
            for k, frames in re.findall(r"\[(\d+):v:0\][^;]*?trim=end_frame=(\d+)", graph):
                current.append((inputs[int(k)], int(frames)))
    return plans


def lower_bound(plans, out_dir, xfade, audio):
    """One ffmpeg command per output: the same normalisation, cuts and joins
    in one filter graph, encoded once with the same settings."""
    shutil.rmtree(out_dir, ignore_errors=True)
    os.makedirs(out_dir)
    cmds = []
    norm = NORM.format(w=1280, h=720)
    for k, plan in enumerate(plans):
        args, chains = [], []
        total_frames = sum(f for _, f in plan)
        for j, (clip, frames) in enumerate(plan):
            args += ["-t", f"{frames / 30.0:.3f}", "-i", clip]
            chains.append(f"[{j}:v]{norm}[v{j}]")
            if not audio:
                chains.append(f"[{j}:a]aresample=48000[a{j}]")
        if xfade and len(plan) > 1:
            trans, v, a, composed = 0.3, "v0", "a0", plan[0][1] / 30.0
            for j in range(1, len(plan)):
                chains.append(f"[{v}][v{j}]xfade=transition=fade:duration={trans:.3f}:"
                              f"offset={composed - trans:.3f}[vx{j}]")
                chains.append(f"[{a}][a{j}]acrossfade=d={trans:.3f}:c1=tri:c2=tri[ax{j}]")
                v, a = f"vx{j}", f"ax{j}"
                composed += plan[j][1] / 30.0 - trans
            total_frames -= 9 * (len(plan) - 1)
            maps = ["-map", f"[{v}]", "-map", f"[{a}]"]
        elif audio:
            chains.append("".join(f"[v{j}]" for j in range(len(plan))) +
                          f"concat=n={len(plan)}:v=1:a=0[v]")
            args += ["-i", audio]
            chains.append(f"[{len(plan)}:a]apad[a]")
            maps = ["-map", "[v]", "-map", "[a]"]
        else:
            chains.append("".join(f"[v{j}][a{j}]" for j in range(len(plan))) +
                          f"concat=n={len(plan)}:v=1:a=1[v][a]")
            maps = ["-map", "[v]", "-map", "[a]"]
        cmds.append(["ffmpeg", "-nostdin", "-y", "-hide_banner", "-loglevel", "error", *args,
                     "-filter_complex", ";".join(chains), *maps, "-c:v", "libx264",
                     "-preset", PRESET, "-crf", CRF, "-pix_fmt", "yuv420p", "-c:a", "aac",
                     "-b:a", "192k", "-ar", "48000", "-frames:v", str(total_frames),
                     "-t", f"{total_frames / 30.0:.3f}", "-movflags", "+faststart",
                     os.path.join(out_dir, f"bound_{k + 1}.mp4")])
    # One process tree for the whole set, like the program's run.
    script = " && ".join(" ".join(f"'{a}'" for a in c) for c in cmds)
    return measure(["sh", "-c", script])


def workloads_against_bound(cli, folders, song, big, work):
    # Plans of up to 6 clips are decoded inside the single pass's encoder;
    # the "children" rows force the way longer plans take (picture children
    # feeding the encoder, the sound made first) on the same plans.
    children = {"CLIPWEAVE_SINGLE_PASS_GRAPH_CLIPS": "0"}
    workloads = [
        ("W1 plain joins", [], False, None, None),
        ("W2 crossfades 0.3 s", ["--enable-xfade", "--xfade-sec", "0.3"], True, None, None),
        ("W3 timed to audio, sound replaced", ["--use-audio", "--audio-path", song], False, song,
         None),
        ("W1, decoder children", [], False, None, children),
        ("W2, decoder children", ["--enable-xfade", "--xfade-sec", "0.3"], True, None, children),
    ]
    rows = []
    for rnd in range(1, ROUNDS + 1):
        for name, extra, xfade, audio, env in workloads:
            common = ["--output-count", str(OUTPUTS), *extra]
            log(f"round {rnd}: {name}: single_pass")
            single, made, text = run_cli(cli, folders, os.path.join(work, "single"),
                                         ["--strategy", "single_pass", *common], env=env)
            plans = plans_from_log(text)
            log(f"round {rnd}: {name}: lower bound")
            bound = lower_bound(plans, os.path.join(work, "bound"), xfade, audio)
            log(f"round {rnd}: {name}: transcode_concat")
            normal, made_n, _ = run_cli(cli, folders, os.path.join(work, "normal"),
                                        ["--strategy", "transcode_concat", *common])
            rows.append((rnd, name, made, single, bound, normal))

    print(f"\npreset {PRESET}, crf {CRF}, {OUTPUTS} outputs per workload, 1280x720 30 fps, "
          "9 s per output; seconds of CPU (whole process tree) and wall")
    head = ("round", "workload", "single cpu", "bound cpu", "normal cpu", "single/bound",
            "normal/single", "single wall", "bound wall", "normal wall", "wall n/s")
    print("%-5s %-34s %10s %10s %10s %12s %13s %11s %10s %11s %8s" % head)
    for rnd, name, made, s, b, n in rows:
        print("%-5d %-34s %10.1f %10.1f %10.1f %12.2f %13.2f %11.1f %10.1f %11.1f %8.2f" % (
            rnd, name, s[0], b[0], n[0], s[0] / b[0], n[0] / s[0], s[1], b[1], n[1],
            n[1] / s[1]))


def long_outputs(cli, small, work):
    """One output of 180 clips of 0.5 s (timed to 90 s) against three of 60
    (timed to 30 s each): the same clips and frames, side by side."""
    print(f"\nlong outputs, preset {PRESET}: 320x240 clips of 0.5 s, 30 fps; seconds of CPU "
          "(whole process tree) and wall")
    print("%-5s %-22s %8s %8s %8s %10s %10s %10s" % (
        "round", "run", "cpu", "wall", "frames", "video s", "audio s", "per clip"))
    for rnd in range(1, ROUNDS + 1):
        results = {}
        for name, target, count in (("1 x 180 clips", "90", 1), ("3 x 60 clips", "30", 3)):
            log(f"round {rnd}: long outputs: {name}")
            out = os.path.join(work, "long")
            m, made, _ = run_cli(cli, small, out,
                                 ["--strategy", "single_pass", "--enable-duration",
                                  "--target-sec", target, "--output-count", str(count)])
            if made != count:
                raise RuntimeError(f"{name}: {made} of {count} outputs made")
            facts = [stream_facts(os.path.join(out, f"output_{k + 1:03d}.mp4"))
                     for k in range(count)]
            frames = sum(f[0] for f in facts)
            results[name] = m
            print("%-5d %-22s %8.1f %8.1f %8d %10.3f %10.3f %9.3fs" % (
                rnd, name, m[0], m[1], frames, sum(f[1] for f in facts),
                sum(f[2] for f in facts), m[1] / 180))
        a, b = results["1 x 180 clips"], results["3 x 60 clips"]
        print("      180 / 3x60: cpu %.2f, wall %.2f" % (a[0] / b[0], a[1] / b[1]))


def memory_rows(cli, big, small, work):
    global PRESET
    chosen = PRESET
    for preset in dict.fromkeys(("ultrafast", chosen)):
        PRESET = preset
        print(f"\npeak memory of the whole process tree, preset {preset}, {ROUNDS} rounds "
              "(RSS sum / PSS sum, MiB)")
        rows = [("3 clips of 1 s, 1080p (in the encoder)", big[:3], []),
                ("6 clips of 1 s, 1080p (in the encoder)", big[:6], []),
                ("20 clips of 1 s, 1080p (children)", big[:20], []),
                ("12 clips of 0.5 s, 320x240 (children)", small,
                 ["--enable-duration", "--target-sec", "6"]),
                ("180 clips of 0.5 s, 320x240 (children)", small,
                 ["--enable-duration", "--target-sec", "90"])]
        peaks = {name: [] for name, _, _ in rows}
        for rnd in range(1, ROUNDS + 1):
            for name, folders, extra in rows:
                log(f"memory ({preset}), round {rnd}: {name}")
                (cpu, wall, rss, pss), made, _ = run_cli(
                    cli, folders, os.path.join(work, "mem"), ["--strategy", "single_pass", *extra],
                    sample_memory=True)
                peaks[name].append((rss, pss))
        for name, _, _ in rows:
            print("%-42s %s" % (name, ", ".join("%4.0f / %4.0f" % p for p in peaks[name])))
        for big_name, small_name in ((rows[2][0], rows[0][0]), (rows[4][0], rows[3][0])):
            ratios = [(a[0] / b[0], a[1] / b[1]) for a, b in zip(peaks[big_name], peaks[small_name])]
            print("ratio %-3s / %-3s: RSS %s; PSS %s" % (
                big_name.split()[0], small_name.split()[0],
                ", ".join("%.2f" % r for r, _ in ratios), ", ".join("%.2f" % p for _, p in ratios)))
    PRESET = chosen


def main():
    cli = cli_path()
    folders, song, big, small = library()
    work = os.path.join(DATA, "single_pass")
    os.makedirs(work, exist_ok=True)
    parts = os.environ.get("PARTS", "W,L,M").upper().split(",")
    # The probe cache is filled first (construction and the clips' stream
    # lengths), as it is in any run after the first over the same clips.
    log("warming the probe cache")
    run_cli(cli, folders, os.path.join(work, "warm"),
            ["--strategy", "single_pass", "--output-count", str(OUTPUTS), "--preset", "ultrafast"])
    run_cli(cli, big, os.path.join(work, "warm"), ["--scan"])
    run_cli(cli, small, os.path.join(work, "warm"),
            ["--strategy", "single_pass", "--enable-duration", "--target-sec", "90",
             "--preset", "ultrafast"])
    if "W" in parts:
        workloads_against_bound(cli, folders, song, big, work)
    if "L" in parts:
        long_outputs(cli, small, work)
    if "M" in parts:
        memory_rows(cli, big, small, work)


if __name__ == "__main__":
    main()
