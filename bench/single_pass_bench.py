#!/usr/bin/env python3
"""Times the single_pass strategy against one ffmpeg filter graph per output
(the lower bound) and against the normalised strategy (transcode_concat), on
the same plans, and measures the peak memory of a single pass over 3, 6 and
20 clips of 1080p. Prints ratios side by side; see bench/README.md.

CPU time is that of the whole process tree (getrusage of the waited-for
children, which includes every ffmpeg the program ran); wall time is the
elapsed time. Peak memory is the largest sum of the resident sizes of the
program and all its descendants, sampled from /proc every 20 ms.

Environment: CLIPWEAVE_CLI (binary to time; default build-bench/clipweave-cli,
built in Release when missing), BENCH_DIR (default build-bench/data),
PRESET/CRF (default medium/18), OUTPUTS (outputs per workload, default 2),
ROUNDS (default 2), MEMORY=0 to skip the memory rows.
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
    return [os.path.join(lib, g) for g in "abc"], song, [
        os.path.join(big, f"g{k:02d}") for k in range(20)]


def tree_rss_kb(root_pid):
    """Resident memory of a process and all its descendants, in KiB."""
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
    total, todo = 0, [root_pid]
    while todo:
        pid = todo.pop()
        total += rss.get(pid, 0)
        todo.extend(c for c, p in parents.items() if p == pid)
    return total


def measure(cmd, stdout=None, sample_memory=False, env=None):
    """(cpu seconds of the whole tree, wall seconds, peak tree RSS in MiB)."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    t0 = time.monotonic()
    proc = subprocess.Popen(cmd, stdout=stdout or subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            env=None if env is None else {**os.environ, **env})
    peak = [0]
    if sample_memory:
        def sample():
            while proc.poll() is None:
                peak[0] = max(peak[0], tree_rss_kb(proc.pid))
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
    return cpu, wall, peak[0] / 1024.0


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


def main():
    cli = cli_path()
    folders, song, big = library()
    work = os.path.join(DATA, "single_pass")
    os.makedirs(work, exist_ok=True)
    # Plans of up to 6 clips are decoded inside the single pass's encoder;
    # the "children" rows force the way longer plans take (one decoder child
    # per clip feeding the encoder) on the same plans.
    children = {"CLIPWEAVE_SINGLE_PASS_GRAPH_CLIPS": "0"}
    workloads = [
        ("W1 plain joins", [], False, None, None),
        ("W2 crossfades 0.3 s", ["--enable-xfade", "--xfade-sec", "0.3"], True, None, None),
        ("W3 timed to audio, sound replaced", ["--use-audio", "--audio-path", song], False, song,
         None),
        ("W1, decoder children", [], False, None, children),
        ("W2, decoder children", ["--enable-xfade", "--xfade-sec", "0.3"], True, None, children),
    ]
    # The probe cache is filled first (construction and the clips' stream
    # lengths), as it is in any run after the first over the same clips.
    log("warming the probe cache")
    run_cli(cli, folders, os.path.join(work, "warm"),
            ["--strategy", "single_pass", "--output-count", str(OUTPUTS), "--preset", "ultrafast"])
    run_cli(cli, big, os.path.join(work, "warm"), ["--scan"])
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

    if os.environ.get("MEMORY", "1") != "0":
        print("\npeak resident memory of the whole process tree, one 1080p output of 1 s clips")
        mem = {}
        for count in (3, 6, 20):
            log(f"memory: {count} clips")
            (cpu, wall, peak), made, _ = run_cli(
                cli, big[:count], os.path.join(work, f"mem{count}"),
                ["--strategy", "single_pass"], sample_memory=True)
            mem[count] = peak
            way = "in the encoder" if count <= 6 else "decoder children"
            print("%2d clips (%s): %7.0f MiB  (cpu %.1f s, wall %.1f s)" % (
                count, way, peak, cpu, wall))
        print("ratio 20 / 3 clips: %.2f; largest / smallest: %.2f" % (
            mem[20] / mem[3], max(mem.values()) / min(mem.values())))


if __name__ == "__main__":
    main()
