#!/usr/bin/env bash
# The fleet check as a batch job: one talvoren-sweep per node, one result
# per node named after it, then the report (status 3 when a node is slow).
#
#   sbatch --nodes=16 examples/slurm/talvoren-fleet.sbatch
#   sbatch --nodes=16 --export=ALL,FLEET_DIR=$HOME/fleet,SWEEP_OPTIONS="--sizes 16k-1g" \
#       examples/slurm/talvoren-fleet.sbatch
#
#SBATCH --job-name=talvoren-fleet
#SBATCH --ntasks-per-node=1
#SBATCH --exclusive
#SBATCH --time=01:00:00
#SBATCH --output=talvoren-fleet-%j.out
set -u
dir=${FLEET_DIR:-$PWD/talvoren-fleet-${SLURM_JOB_ID}}
mkdir -p "$dir"
export TALVOREN_FLEET_DIR=$dir
# shellcheck disable=SC2086  # SWEEP_OPTIONS is a list of words
srun --ntasks-per-node=1 --exclusive sh -c \
    'exec talvoren-sweep "$@" --format json --quiet --output "$TALVOREN_FLEET_DIR/$SLURMD_NODENAME.json"' \
    talvoren-sweep ${SWEEP_OPTIONS:-}
talvoren-plot --fleet "$dir" --check -o "$dir/fleet.png"
