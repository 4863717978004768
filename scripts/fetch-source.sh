#!/usr/bin/env bash
# Fetches and unpacks a Debian source package:
#   fetch-source.sh PACKAGE VERSION DESTINATION
# apt needs deb-src entries for that. Where the system has none that serve
# the package, they are derived from its own deb entries (same mirrors,
# suites, components and keys) into files of this project's, so that no
# mirror is ever named here.
set -euo pipefail
package=$1 version=$2 destination=$3

derived=/etc/apt/sources.list.d/trevask-deb-src
if ! apt-get source --print-uris "$package=$version" >/dev/null 2>&1; then
  # deb822 files: each stanza whose types include deb, again as deb-src.
  for file in /etc/apt/sources.list.d/*.sources; do
    [[ -f $file && $file != "$derived.sources" ]] || continue
    awk 'BEGIN { RS = ""; ORS = "\n\n" }
         $0 ~ /(^|\n)Types:([^\n]*[ \t])?deb([ \t][^\n]*)?(\n|$)/ {
           gsub(/(^|\n)Types:[^\n]*/, "\nTypes: deb-src"); sub(/^\n/, ""); print
         }' "$file"
  done > "$derived.sources"
  # One-line files: each deb line, again as deb-src.
  { grep -hE '^[[:space:]]*deb[[:space:]]' /etc/apt/sources.list /etc/apt/sources.list.d/*.list \
      2>/dev/null || true; } | sed -E 's/^[[:space:]]*deb[[:space:]]/deb-src /' > "$derived.list"
  apt-get update -qq
fi

mkdir -p "$destination"
cd "$destination"
apt-get source -qq "$package=$version" >/dev/null
