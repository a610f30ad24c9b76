#!/usr/bin/env python3
"""Times the reuse strategy against single_pass on the same batch, side by
side in one run: single_pass, reuse with an empty cache (cold), reuse again
with the cache it filled (warm), and both with 0.3 s crossfades. Checks every
output: its frame count, that it decodes without an error, and that its sound
lasts as long as its picture. Prints CPU and wall ratios against single_pass;
see bench/README.md.

The batch: OUTPUTS outputs of 10 s from a library of 4 folders x 6 clips of
3 s (24 clips, SIZE, 30 fps, with sound): each output is three whole clips
and a 1 s cut of a fourth, in random rotation (a sequential one repeats
itself after 12 outputs of this library), so each row has plans of its own
of the same shape; the warm row may meet a few clips the cold row did not
use whole.

CPU time is that of the whole process tree (getrusage of the waited-for
children, which includes every ffmpeg the program ran); wall time is the
elapsed time.

Environment: CLIPWEAVE_CLI (binary to time; default build-bench/clipweave-cli,
built in Release when missing), BENCH_DIR (default build-bench/data),
PRESET/CRF (default medium/18), OUTPUTS (default 24), SIZE (default 640x360),
PARTS (any of P, X, comma-separated: plain joins, crossfades; default both).
"""
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from single_pass_bench import cli_path, ffmpeg, log, measure  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DATA = os.environ.get("BENCH_DIR", os.path.join(ROOT, "build-bench", "data"))
PRESET = os.environ.get("PRESET", "medium")
CRF = os.environ.get("CRF", "18")
OUTPUTS = int(os.environ.get("OUTPUTS", "24"))
SIZE = os.environ.get("SIZE", "640x360")
PARTS = os.environ.get("PARTS", "P,X").split(",")


def library():
    lib = os.path.join(DATA, f"reuse{SIZE}")
    if not os.path.exists(os.path.join(lib, ".done")):
        log("generating " + lib)
        shutil.rmtree(lib, ignore_errors=True)
        for g in "abcd":
            os.makedirs(os.path.join(lib, g))
            for i in range(6):
                # A picture of its own per clip, so no two pieces are alike.
                ffmpeg("-f", "lavfi", "-i",
                       f"testsrc2=size={SIZE}:rate=30:duration=3,hue=h={60 * i + 15 * ord(g)}",
                       "-f", "lavfi", "-i",
                       f"sine=frequency={220 + 55 * i}:sample_rate=48000:duration=3",
                       "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                       "-c:a", "aac", "-b:a", "128k", "-shortest",
                       os.path.join(lib, g, f"{g}{i}.mp4"))
        open(os.path.join(lib, ".done"), "w").close()
    return [os.path.join(lib, g) for g in "abcd"]


def check(out_dir, frames, slack):
    """Every output: `frames` frames (within `slack`), decoding without an
    error, its sound as long as its picture (within one AAC frame)."""
    problems = []
    names = sorted(n for n in os.listdir(out_dir) if n.endswith(".mp4"))
    if len(names) != OUTPUTS:
        problems.append(f"{len(names)} outputs, not {OUTPUTS}")
    for name in names:
        path = os.path.join(out_dir, name)
        probe = subprocess.run(
            ["ffprobe", "-v", "error", "-count_frames", "-show_entries",
             "stream=codec_type,nb_read_frames,duration", "-of", "csv=p=0", path],
            capture_output=True, text=True)
        got, video, audio = 0, 0.0, 0.0
        for line in probe.stdout.split():
            parts = line.split(",")
            if parts[0] == "video":
                got, video = int(parts[2]), float(parts[1])
            elif parts[0] == "audio":
                audio = float(parts[1])
        errors = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-f", "null", "-"],
                                capture_output=True, text=True).stderr.strip()
        if abs(got - frames) > slack:
            problems.append(f"{name}: {got} frames")
        if errors or probe.stderr.strip():
            problems.append(f"{name}: {(errors or probe.stderr).splitlines()[0]}")
        if abs(audio - video) > 1024 / 48000 + 1e-6:
            problems.append(f"{name}: sound {audio:.3f} s, picture {video:.3f} s")
    return problems


def run(cli, folders, out, strategy, extra, env):
    shutil.rmtree(out, ignore_errors=True)
    log_path = out + ".log"
    with open(log_path, "w") as f:
        cpu, wall, _, _ = measure(
            [cli, *folders, "--out", out, "--strategy", strategy, "--preset", PRESET,
             "--crf", CRF, "--output-count", str(OUTPUTS), "--mode", "rand", "--enable-duration",
             "--target-sec", "10", *extra], stdout=f, env=env)
    with open(log_path, encoding="utf-8") as f:
        text = f.read()
    return cpu, wall, text


def main():
    cli = cli_path()
    folders = library()
    work = os.path.join(DATA, "reuse-runs")
    os.makedirs(work, exist_ok=True)
    cache_root = os.path.join(work, "cache")
    env = {"CLIPWEAVE_CACHE_DIR": cache_root}
    print(f"{OUTPUTS} outputs of 10 s (3 whole 3 s clips and a 1 s cut each), 24 clips "
          f"{SIZE}, {PRESET} CRF {CRF}")
    print(f"{'row':34} {'cpu s':>8} {'wall s':>8} {'cpu x':>7} {'wall x':>7}  check")
    workloads = []
    if "P" in PARTS:
        workloads.append(("plain joins", [], 0))
    if "X" in PARTS:
        workloads.append(("crossfades 0.3 s", ["--enable-xfade", "--xfade-sec", "0.3"], 3))
    for title, extra, slack in workloads:
        # The cache starts empty for each workload.
        subprocess.run([cli, "--reuse-cache-clear"], env={**os.environ, **env},
                       stdout=subprocess.DEVNULL, check=True)
        base = None
        for row, strategy, name in (("single_pass", "single_pass", "single"),
                                    ("reuse, cold cache", "reuse", "cold"),
                                    ("reuse, warm cache", "reuse", "warm")):
            out = os.path.join(work, f"{name}-{'xfade' if extra else 'plain'}")
            log(f"{title}: {row}")
            cpu, wall, text = run(cli, folders, out, strategy, extra, env)
            problems = check(out, 300, slack)
            if base is None:
                base = (cpu, wall)
            copied = [line for line in text.splitlines() if line.startswith("[复用] 复制")]
            note = f" ({len(copied)} lines like \"{copied[-1]}\")" if copied else ""
            print(f"{title + ': ' + row:34} {cpu:8.1f} {wall:8.1f} {cpu / base[0]:7.2f} "
                  f"{wall / base[1]:7.2f}  {'ok' if not problems else '; '.join(problems[:3])}"
                  f"{note}", flush=True)


if __name__ == "__main__":
    main()
