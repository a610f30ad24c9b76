#!/usr/bin/env bash
# A one-machine Slurm cluster of the test's own: munge, slurmctld and slurmd
# on localhost, every file and socket in DIR, no cgroups.
#   slurm_local.sh start DIR   prints the SLURM_CONF to use; exit 1 when it
#                              cannot start here (the reason on stderr)
#   slurm_local.sh stop DIR
set -uo pipefail
cmd=${1:?start or stop}
dir=$(realpath -m "${2:?folder}")

stop() {
  for f in "$dir"/slurmd.pid "$dir"/slurmctld.pid "$dir"/munged.pid; do
    [ -s "$f" ] && kill "$(cat "$f")" 2>/dev/null
  done
  sleep 0.5
  for f in "$dir"/slurmd.pid "$dir"/slurmctld.pid "$dir"/munged.pid; do
    [ -s "$f" ] && kill -9 "$(cat "$f")" 2>/dev/null
  done
  return 0
}

if [ "$cmd" = stop ]; then
  stop
  exit 0
fi

fail() {
  echo "slurm_local: $*" >&2
  [ -f "$dir/slurmctld.log" ] && tail -n 5 "$dir/slurmctld.log" >&2
  [ -f "$dir/slurmd.log" ] && tail -n 5 "$dir/slurmd.log" >&2
  stop
  exit 1
}

for tool in munged slurmctld slurmd sbatch scontrol sinfo; do
  command -v "$tool" >/dev/null || fail "$tool is not installed"
done
[ "$(id -u)" = 0 ] || fail "slurmd needs root to run jobs as their user"

mkdir -p "$dir/state" "$dir/spool" "$dir/munge"
chmod 700 "$dir/munge"
key=$dir/munge/munge.key
head -c 1024 /dev/urandom >"$key"
chmod 400 "$key"
# munged refuses to run as root unless forced, and checks that its files
# belong to the user it runs as.
munged --force --key-file="$key" --socket="$dir/munge/munge.sock" \
  --pid-file="$dir/munged.pid" --log-file="$dir/munged.log" \
  --seed-file="$dir/munge/seed" >/dev/null 2>&1 || fail "munged did not start"

host=$(hostname -s)
cpus=$(nproc)
# Ports of the test's own, away from a system Slurm's 6817/6818.
base=$((20000 + ($$ % 20000)))
cat >"$dir/slurm.conf" <<CONF
ClusterName=cwtest
SlurmctldHost=$host
SlurmUser=root
SlurmdUser=root
SlurmctldPort=$base
SlurmdPort=$((base + 1))
AuthType=auth/munge
AuthInfo=socket=$dir/munge/munge.sock
CredType=cred/munge
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/slurmctld.pid
SlurmdPidFile=$dir/slurmd.pid
SlurmctldLogFile=$dir/slurmctld.log
SlurmdLogFile=$dir/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
MpiDefault=none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
ReturnToService=2
SchedulerType=sched/builtin
SlurmctldTimeout=30
SlurmdTimeout=30
NodeName=$host CPUs=$cpus State=UNKNOWN
PartitionName=test Nodes=$host Default=YES MaxTime=INFINITE State=UP OverSubscribe=YES
CONF
export SLURM_CONF=$dir/slurm.conf
slurmctld -f "$SLURM_CONF" >/dev/null 2>&1 || fail "slurmctld did not start"
slurmd -f "$SLURM_CONF" >/dev/null 2>&1 || fail "slurmd did not start"
for _ in $(seq 1 100); do
  state=$(sinfo -h -o %t 2>/dev/null | head -n 1)
  case "$state" in
    idle* | mix* | alloc*)
      echo "$SLURM_CONF"
      exit 0
      ;;
  esac
  sleep 0.2
done
fail "the node did not come up (state: ${state:-none})"
