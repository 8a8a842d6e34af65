#!/usr/bin/env bash
# Runs a command with a TMPDIR of its own and removes it afterwards: lintian leaves a temporary
# file behind on every run. Usage: private_tmp.sh COMMAND [ARG...]
set -u
dir=$(mktemp -d "${TMPDIR:-/tmp}/vivev-private-tmp.XXXXXX") || exit 1
trap 'rm -rf "$dir"' EXIT
TMPDIR=$dir "$@"
