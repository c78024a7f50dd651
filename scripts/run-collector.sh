#!/usr/bin/env bash
# Serves the reference collector on loopback until stopped.
# Usage: scripts/run-collector.sh [PORT [DATA_DIR [PHP_OPTION...]]]
#   PORT 0 (the default) lets the system choose; the server prints the address it listens on.
#   DATA_DIR defaults to collector/data.
#   PHP_OPTIONs (e.g. -d memory_limit=64M) come after the defaults below and so override them.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
port="${1:-0}"
export COLLECTOR_DATA_DIR="${2:-$root/collector/data}"
shift $(($# < 2 ? $# : 2))
# The collector reads and decodes the request body itself (it may be gzip-compressed), so PHP's
# own form reading is off. Dumps of full process memory run to hundreds of megabytes: the
# collector's own limit (COLLECTOR_MAX_BODY_BYTES, 2 GiB) applies, not post_max_size.
exec php -d enable_post_data_reading=0 -d post_max_size=0 -d memory_limit=256M \
    -d log_errors=1 "$@" -S "127.0.0.1:$port" "$root/collector/upload.php"
