#!/bin/bash
# Lends this job's GPUs to the Vediz platform until Slurm wants them back: a preemptible job in a
# low-priority "scavenger" partition that runs the headless Vediz server with a managed profile
# (no browser) and requeues itself when a higher tier preempts it.
#
#   sbatch --export=ALL,VEDIZ_PROFILE=/shared/vediz/provider-profile.json,VEDIZ_KEYS=$HOME/.vediz/keys.json \
#          vediz-scavenger.sbatch
#
# Preemption sends SIGTERM to every process of the job (possibly twice). The server alone acts on
# it: the agent starts with those signals held, and the server asks it to stop through its control
# file and waits up to 20 s for its drain. Slurm's KillWait must outlast that wait (see
# vediz-partitions.conf). A requeued job lends again from the same profile.
#
# Settings (environment, as --export passes them):
#   VEDIZ_PROFILE     the managed profile, JSON without keys (required)
#   VEDIZ_KEYS        {"apiKey": "...", "runtimeApiKey": "..."}, readable by the job's user only
#                     (required; never copied: the job links to it)
#   VEDIZ_SERVER      the server program (default /usr/bin/quillon-server)
#   VEDIZ_STATE_ROOT  where each job keeps its state (default ~/.local/state/vediz-slurm); a
#                     requeued job keeps its job id, so it finds its own folder again
#
# The inference runtime the profile's baseUrl names must answer on the node: a service of the
# node, or a step of this job started before the server, for example
#   srun --overlap --ntasks=1 vllm serve "$MODEL" --port 8000 &
#SBATCH --job-name=vediz-lend
#SBATCH --partition=scavenger
#SBATCH --gres=gpu:1
#SBATCH --ntasks=1
#SBATCH --requeue
#SBATCH --open-mode=append
#SBATCH --output=vediz-lend-%j.log
set -euo pipefail

: "${VEDIZ_PROFILE:?set VEDIZ_PROFILE to the managed profile (JSON, no keys)}"
: "${VEDIZ_KEYS:?set VEDIZ_KEYS to the keys file (JSON, readable by you only)}"
server=${VEDIZ_SERVER:-/usr/bin/quillon-server}
state=${VEDIZ_STATE_ROOT:-$HOME/.local/state/vediz-slurm}/${SLURM_JOB_ID}
runtime=${TMPDIR:-/tmp}/vediz-${SLURM_JOB_ID}

if [[ $(stat -L -c %a "$VEDIZ_KEYS") != [46]00 ]]; then
  echo "vediz: $VEDIZ_KEYS must be readable by its owner only (chmod 600)" >&2
  exit 2
fi
umask 077
mkdir -p "$state" "$runtime/credentials"
ln -sfn "$(realpath "$VEDIZ_KEYS")" "$runtime/credentials/provider-profile-keys"

export HOME=$state XDG_RUNTIME_DIR=$runtime CREDENTIALS_DIRECTORY=$runtime/credentials
export XDG_DATA_HOME=$state/data XDG_CONFIG_HOME=$state/config XDG_STATE_HOME=$state/state
export XDG_CACHE_HOME=$state/cache
echo "vediz: job ${SLURM_JOB_ID} (restart ${SLURM_RESTART_COUNT:-0}) on $(hostname), GPUs ${CUDA_VISIBLE_DEVICES:-none}"
# The server is the batch step itself, not a step started with srun: srun answers the preemption's
# second SIGTERM by killing its step at once ("forcing job termination"), which would cut the
# agent's drain short. Port 0: several jobs may share a node; the page is reached, if ever,
# through `quillon-server url`.
exec "$server" --profile "$VEDIZ_PROFILE" --listen 127.0.0.1:0
