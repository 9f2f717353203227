#!/usr/bin/env bash
# The fleet check as a batch job: talvoren-fleet on every node of the job,
# one result per node named after it, then the report of this job's results
# with its picture (status 3 when a node is slow).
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
# shellcheck disable=SC2086  # SWEEP_OPTIONS is a list of words
exec talvoren-fleet --nodes "$SLURM_NNODES" --output "$dir" --check \
    --picture "$dir/fleet.png" -- ${SWEEP_OPTIONS:-}
