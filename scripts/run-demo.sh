#!/usr/bin/env bash
echo "The run command arrives with the desktop framework; nothing to run yet." >&2
exit 0
