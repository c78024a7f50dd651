#!/usr/bin/env bash
# Serves the reference collector on loopback until stopped.
# Usage: scripts/run-collector.sh [PORT] [DATA_DIR]
#   PORT 0 (the default) lets the system choose; the server prints the address it listens on.
#   DATA_DIR defaults to collector/data.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
port="${1:-0}"
export COLLECTOR_DATA_DIR="${2:-$root/collector/data}"
# Dumps of full process memory run to hundreds of megabytes.
exec php -d upload_max_filesize=2G -d post_max_size=2G -d memory_limit=256M -d max_file_uploads=4 \
    -d display_errors=stderr -S "127.0.0.1:$port" "$root/collector/upload.php"
