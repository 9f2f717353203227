#!/usr/bin/env bash
# talvoren-fleet against a real Slurm on this one machine: a munge daemon,
# one slurmctld and three slurmd (nodes n1, n2, n3, each on its own port),
# all started here from a configuration in a temporary directory and
# stopped by process id when the test ends, however it ends. Three nodes
# report; a second run into the same directory, with n2's sweep failing,
# reports n2's failure and not its old result; launched from a machine of
# one CPU, the nodes judge a command line of two CPUs, and a node of one
# CPU refuses it in its own line; options the sweep refuses never reach
# srun; the batch job; no srun.
# Usage: slurm_test.sh PATH/TO/talvoren-fleet
# Exit status: 0 passed, 1 failed, 77 skipped (no Slurm on this machine).
set -uo pipefail
fleet=$1
skip=77

for program in munged slurmctld slurmd srun sinfo; do
    if ! command -v "$program" >/dev/null 2>&1 &&
       ! [ -x "/usr/sbin/$program" ]; then
        echo "SKIP: $program is not installed (apt-get install munge slurmctld slurmd slurm-client)"
        exit $skip
    fi
done
if [ "$(id -u)" != 0 ]; then
    echo "SKIP: starting Slurm daemons for the test needs root"
    exit $skip
fi
PATH=$PATH:/usr/sbin

work=$(mktemp -d /tmp/talvoren-slurm.XXXXXX)
pids=()
stop_all() {
    # A job cut short by a failure must not outlive the test's slurmd.
    [ ${#pids[@]} -gt 1 ] && scancel --user="$(id -un)" 2>/dev/null
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
    for pid in "${pids[@]}"; do
        for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
        kill -9 "$pid" 2>/dev/null
    done
    rm -rf "$work"
}
trap stop_all EXIT
fail() {
    echo "FAIL: $1" >&2
    for log in "$work"/*.log; do echo "--- $log" >&2; tail -20 "$log" >&2; done
    exit 1
}

# Ports no other test here uses, different for every run.
base=$((20000 + RANDOM % 20000))
host=$(hostname)
mkdir -p "$work/state" "$work/spool/n1" "$work/spool/n2" "$work/spool/n3" "$work/out"

dd if=/dev/urandom of="$work/munge.key" bs=1024 count=1 2>/dev/null
chmod 400 "$work/munge.key"
munged --foreground --force --key-file="$work/munge.key" \
    --socket="$work/munge.sock" --pid-file="$work/munged.pid" \
    --log-file="$work/munged.log" --seed-file="$work/munged.seed" \
    > "$work/munged.out.log" 2>&1 &
pids+=($!)

cat > "$work/slurm.conf" <<EOF
ClusterName=talvoren-test
SlurmctldHost=$host
SlurmctldPort=$base
SlurmUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$work/munge.sock
StateSaveLocation=$work/state
SlurmdSpoolDir=$work/spool/%n
SlurmctldPidFile=$work/slurmctld.pid
SlurmdPidFile=$work/slurmd.%n.pid
SlurmctldLogFile=$work/slurmctld.log
SlurmdLogFile=$work/slurmd.%n.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SchedulerType=sched/builtin
MpiDefault=none
ReturnToService=2
SlurmdParameters=config_overrides
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
NodeName=n1 NodeHostname=$host Port=$((base + 1)) CPUs=2 State=UNKNOWN
NodeName=n2 NodeHostname=$host Port=$((base + 2)) CPUs=2 State=UNKNOWN
NodeName=n3 NodeHostname=$host Port=$((base + 3)) CPUs=2 State=UNKNOWN
PartitionName=test Nodes=n1,n2,n3 Default=YES MaxTime=INFINITE State=UP
EOF
export SLURM_CONF=$work/slurm.conf

for _ in $(seq 50); do [ -S "$work/munge.sock" ] && break; sleep 0.1; done
[ -S "$work/munge.sock" ] || fail "munged did not start"
slurmctld -D -f "$SLURM_CONF" > "$work/slurmctld.out.log" 2>&1 &
pids+=($!)
for node in n1 n2 n3; do
    slurmd -D -N "$node" -f "$SLURM_CONF" > "$work/slurmd.$node.out.log" 2>&1 &
    pids+=($!)
done

idle=0
for _ in $(seq 120); do
    idle=$(sinfo -h -N -t idle -o '%N' 2>/dev/null | sort -u | wc -l)
    [ "$idle" -eq 3 ] && break
    sleep 0.5
done
[ "$idle" -eq 3 ] || fail "the three nodes did not come up idle: $(sinfo -N 2>&1)"

report=$("$fleet" --nodes 3 --output "$work/out" --time=5 -- \
    --sizes 16k-64k --strides 1,2 2>"$work/fleet.err.log")
status=$?
[ $status -eq 0 ] || fail "talvoren-fleet exited with $status: $(cat "$work/fleet.err.log")"

files=$(cd "$work/out" && ls | sort | tr '\n' ' ')
[ "$files" = "n1.json n2.json n3.json " ] || fail "expected n1.json n2.json n3.json, found: $files"
for node in n1 n2 n3; do
    grep -q '"name": "talvoren-sweep"' "$work/out/$node.json" || fail "$node.json is not a sweep result"
    grep -Eq "^$node +[0-9]" <<< "$report" || fail "the report does not list $node: $report"
done
grep -q "of 3 machines outlying" <<< "$report" || fail "no fleet summary line: $report"

# Again into the same directory, beside a sweep that fails on n2 and
# takes its task down on n3: each is named, and its result of the first
# run is kept but not reported.
built=$(cd "$(dirname "$fleet")" && pwd)
mkdir "$work/failing"
cp "$built/talvoren-fleet" "$built/talvoren-plot" "$work/failing/"
# srun ends the whole step when a task is killed, so n3 waits for n1's
# sweep (and a moment for its status line) before it kills its own task.
cat > "$work/failing/talvoren-sweep" <<EOF
#!/bin/sh
case \$SLURMD_NODENAME in
n2) exit 1 ;;
n3) until [ -e "$work/n1.done" ]; do sleep 0.1; done; sleep 1
    kill -KILL \$PPID; exit 1 ;;
esac
"$built/talvoren-sweep" "\$@"; ran=\$?
[ "\$SLURMD_NODENAME" != n1 ] || touch "$work/n1.done"
exit \$ran
EOF
chmod +x "$work/failing/talvoren-sweep"
cp "$work/out/n2.json" "$work/n2.first.json"
cp "$work/out/n3.json" "$work/n3.first.json"
again=$("$work/failing/talvoren-fleet" --nodes 3 --output "$work/out" \
    --time=5 -- --sizes 16k-64k --strides 1,2 2>"$work/again.err.log")
status=$?
[ $status -eq 1 ] || fail "with n2 and n3 failing the status is $status, not 1: $(cat "$work/again.err.log")"
for line in "n2: talvoren-sweep failed with status 1; not in the report" \
            "n3: allocated but sent no status; not in the report"; do
    grep -qFx "talvoren-fleet: $line" "$work/again.err.log" ||
        fail "with n2 and n3 failing: $(cat "$work/again.err.log")"
done
listed=$(sed '1d;$d;/^levels: /d' <<< "$again" | cut -d' ' -f1 | tr '\n' ' ')
[ "$listed" = "n1 " ] || fail "with n2 and n3 failing the report lists: $again"
cmp -s "$work/out/n2.json" "$work/n2.first.json" && cmp -s "$work/out/n3.json" "$work/n3.first.json" ||
    fail "the first run's n2.json and n3.json were not kept"

# Launched from a machine of one CPU (a login node smaller than its
# nodes), with --cpus 0-1: the command line is the nodes' to judge, and n1
# and n3 run it; n2, made a machine of one CPU too, refuses it in its own
# line, named, and is left out with its status.
mkdir "$work/small"
cp "$built/talvoren-fleet" "$built/talvoren-plot" "$work/small/"
cat > "$work/small/talvoren-sweep" <<EOF
#!/bin/sh
[ "\$SLURMD_NODENAME" != n2 ] || exec taskset -c 0 "$built/talvoren-sweep" "\$@"
exec "$built/talvoren-sweep" "\$@"
EOF
chmod +x "$work/small/talvoren-sweep"
small=$(taskset -c 0 "$work/small/talvoren-fleet" --nodes 3 \
    --output "$work/small-out" --time=5 -- --sizes 16k-32k --strides 1 \
    --cpus 0-1 2>"$work/small.err.log")
status=$?
[ $status -eq 1 ] || fail "launched on one CPU the status is $status, not 1: $(cat "$work/small.err.log")"
# Every line names its node (n1 and n3 may add advice on a shared machine).
! grep -qv '^\(talvoren-fleet: \)\?n[123]: ' "$work/small.err.log" ||
    fail "launched on one CPU, a line of no node: $(cat "$work/small.err.log")"
for line in "n2: talvoren-sweep: --cpus: CPU 1 is not one this process may run on, expected CPUs among 0" \
            "talvoren-fleet: n2: talvoren-sweep failed with status 2; not in the report"; do
    grep -qFx "$line" "$work/small.err.log" ||
        fail "launched on one CPU, with n2 of one CPU: $(cat "$work/small.err.log")"
done
listed=$(sed '1d;$d;/^levels: /d' <<< "$small" | cut -d' ' -f1 | sort | tr '\n' ' ')
[ "$listed" = "n1 n3 " ] || fail "launched on one CPU the report lists: $small"

# Options the sweep refuses, sweep options that write no result, srun
# options that would take the status lines, a bad threshold and a picture
# name that is none end here: srun (a fake first on PATH that records its
# calls) is never called.
mkdir "$work/fake"
printf '#!/bin/sh\necho "$*" >> %s/srun.calls\n' "$work" > "$work/fake/srun"
chmod +x "$work/fake/srun"
for options in "-- --sizes 3k" "-- --help" "-o x" "--threshold abc" \
    "--picture .png"; do
    # shellcheck disable=SC2086  # a list of words
    refused=$(PATH=$work/fake:$PATH "$fleet" --nodes 3 \
        --output "$work/refused" $options 2>&1)
    status=$?
    [ $status -eq 2 ] && [ "$(wc -l <<< "$refused")" -eq 1 ] ||
        fail "$options: status $status, $refused"
done
[ ! -e "$work/srun.calls" ] || fail "srun was called: $(cat "$work/srun.calls")"
[ ! -e "$work/refused" ] || fail "a refused run made its directory"

# The batch job in the examples, with the built programs on PATH.
examples=$(cd "$(dirname "$0")/../../examples/slurm" && pwd)
(cd "$work" && PATH=$built:$PATH sbatch --wait --nodes=3 --time=5 \
    --export=ALL,FLEET_DIR="$work/batch",SWEEP_OPTIONS="--sizes 16k-32k --strides 1" \
    "$examples/talvoren-fleet.sbatch" > "$work/sbatch.log" 2>&1)
batch=$?
# 3: the job's report found an outlier, which three sweeps sharing one
# machine can make; anything else is a failure.
[ $batch -eq 0 ] || [ $batch -eq 3 ] || fail "the batch job exited with $batch: $(cat "$work"/sbatch.log "$work"/talvoren-fleet-*.out 2>/dev/null)"
files=$(cd "$work/batch" && ls | sort | tr '\n' ' ')
[ "$files" = "fleet.png n1.json n2.json n3.json " ] || fail "the batch job left: $files"

# Without Slurm on PATH: one line and status 2.
nosrun=$(env PATH=/nonexistent "$fleet" --nodes 3 --output "$work/x" 2>&1)
[ $? -eq 2 ] || fail "without srun the status is not 2"
[ "$nosrun" = "talvoren-fleet: srun not found: running on many nodes needs Slurm, expected srun on PATH (apt-get install slurm-client)" ] ||
    fail "without srun: $nosrun"
echo "PASS: three nodes, three results, one report; a failed node named, not reported"
echo "$report"
