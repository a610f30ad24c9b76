#!/usr/bin/env python3
"""Times rendering one plan file with --jobs 1 against --jobs N (default 2)
on this machine, side by side in one run, and prints the ratios.

The plan is made once (--plan-out): OUTPUTS outputs of about TARGET seconds,
single_pass, from a generated library of 3 folders x 6 clips of 3 s. Each
round renders the whole plan into a fresh folder of its own (--path-map), the
two settings taking turns so that a busy spell of the shared machine falls on
both.

CPU time is that of the whole process tree (getrusage of the waited-for
children, which includes every ffmpeg the program ran); wall time is the
elapsed time.

Environment: CLIPWEAVE_CLI (default build-bench/clipweave-cli, built in
Release when missing), BENCH_DIR (default build-bench/data), PRESET/CRF
(default medium/18), OUTPUTS (default 8), TARGET (seconds, default 9), JOBS
(the N compared with 1, default 2), ROUNDS (default 2), SIZE (clip size,
default 1280x720).
"""
import os
import resource
import shutil
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build-bench")
DATA = os.environ.get("BENCH_DIR", os.path.join(BUILD, "data"))
PRESET = os.environ.get("PRESET", "medium")
CRF = os.environ.get("CRF", "18")
OUTPUTS = int(os.environ.get("OUTPUTS", "8"))
TARGET = os.environ.get("TARGET", "9")
JOBS = int(os.environ.get("JOBS", "2"))
ROUNDS = int(os.environ.get("ROUNDS", "2"))
SIZE = os.environ.get("SIZE", "1280x720")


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


def library():
    lib = os.path.join(DATA, "jobs-lib-" + SIZE)
    if os.path.exists(os.path.join(lib, ".done")):
        return lib
    log("generating " + lib)
    shutil.rmtree(lib, ignore_errors=True)
    for g, src in (("a", "testsrc2"), ("b", "smptebars"), ("c", "mandelbrot")):
        os.makedirs(os.path.join(lib, g))
        for i in range(6):
            subprocess.run(
                ["ffmpeg", "-nostdin", "-y", "-loglevel", "error",
                 "-f", "lavfi", "-i", f"{src}=size={SIZE}:rate=30:duration=3",
                 "-f", "lavfi", "-i", f"sine=frequency={200 + 50 * i}:duration=3",
                 "-vf", f"hue=h={i * 40}", "-c:v", "libx264", "-preset", "veryfast",
                 "-c:a", "aac", "-shortest", os.path.join(lib, g, f"{g}{i}.mp4")],
                check=True)
    open(os.path.join(lib, ".done"), "w").close()
    return lib


def timed(cmd):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.monotonic()
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wall = time.monotonic() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return wall, cpu


def main():
    cli = cli_path()
    lib = library()
    work = os.path.join(DATA, "jobs-work")
    shutil.rmtree(work, ignore_errors=True)
    planned_out = os.path.join(work, "planned")
    os.makedirs(planned_out)
    plan = os.path.join(work, "plan.json")
    env_cache = dict(os.environ, CLIPWEAVE_CACHE_DIR=os.path.join(work, "cache"))
    subprocess.run([cli, "--plan-out", plan, "--out", planned_out,
                    "--output-count", str(OUTPUTS), "--enable-duration", "--target-sec", TARGET,
                    "--strategy", "single_pass", "--preset", PRESET, "--crf", CRF,
                    os.path.join(lib, "a"), os.path.join(lib, "b"), os.path.join(lib, "c")],
                   check=True, stdout=subprocess.DEVNULL, env=env_cache)
    os.environ["CLIPWEAVE_CACHE_DIR"] = env_cache["CLIPWEAVE_CACHE_DIR"]
    results = {1: [], JOBS: []}
    for r in range(ROUNDS):
        for jobs in (1, JOBS) if r % 2 == 0 else (JOBS, 1):
            out = os.path.join(work, f"r{r}-j{jobs}")
            os.makedirs(out)
            wall, cpu = timed([cli, "--render-plan", plan, "--path-map", f"{planned_out}={out}",
                               "--jobs", str(jobs)])
            made = len([n for n in os.listdir(out) if n.endswith(".mp4")])
            if made != OUTPUTS:
                sys.exit(f"--jobs {jobs} made {made} of {OUTPUTS} outputs")
            log(f"round {r + 1} --jobs {jobs}: wall {wall:.1f} s, CPU {cpu:.1f} s")
            results[jobs].append((wall, cpu))
            shutil.rmtree(out)
    print(f"Plan of {OUTPUTS} single-pass outputs of ~{TARGET} s, {SIZE}, preset {PRESET}, "
          f"{os.cpu_count()} cores, {ROUNDS} rounds")
    print(f"{'':12}{'wall s':>10}{'CPU s':>10}")
    for jobs in (1, JOBS):
        wall = min(w for w, _ in results[jobs])
        cpu = min(c for _, c in results[jobs])
        print(f"--jobs {jobs:<5}{wall:>10.1f}{cpu:>10.1f}")
    w1 = min(w for w, _ in results[1])
    wn = min(w for w, _ in results[JOBS])
    c1 = min(c for _, c in results[1])
    cn = min(c for _, c in results[JOBS])
    print(f"ratio --jobs {JOBS} / --jobs 1: wall {wn / w1:.2f}, CPU {cn / c1:.2f}")


if __name__ == "__main__":
    main()
