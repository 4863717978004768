#!/usr/bin/env bash
# Fetches and unpacks a Debian source package:
#   fetch-source.sh PACKAGE VERSION DESTINATION
# apt needs deb-src entries for that. They are derived from the system's own
# deb entries (same mirrors, suites, components and keys), so that no mirror
# is ever named here, and kept in a private apt configuration used for this
# call only: the system's sources and package lists are never changed.
set -euo pipefail
package=$1 version=$2 destination=$(realpath -m "$3")

private=$(mktemp -d)
trap 'rm -rf "$private"' EXIT
mkdir -p "$private/parts" "$private/lists/partial"
# deb822 files: each stanza whose types include deb, again as deb-src.
for file in /etc/apt/sources.list.d/*.sources; do
  [[ -f $file ]] || continue
  awk 'BEGIN { RS = ""; ORS = "\n\n" }
       $0 ~ /(^|\n)Types:([^\n]*[ \t])?deb([ \t][^\n]*)?(\n|$)/ {
         gsub(/(^|\n)Types:[^\n]*/, "\nTypes: deb-src"); sub(/^\n/, ""); print
       }' "$file"
done > "$private/parts/deb-src.sources"
# One-line files: each deb line, again as deb-src.
for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  [[ -f $file ]] || continue
  sed -nE 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$file"
done > "$private/sources.list"

apt_private=(-o "Dir::Etc::SourceList=$private/sources.list"
             -o "Dir::Etc::SourceParts=$private/parts"
             -o "Dir::State::Lists=$private/lists"
             # The lists and the source go to root's own folders, which apt's
             # download user cannot enter; apt would fall back to root anyway.
             -o "APT::Sandbox::User=root")
apt-get "${apt_private[@]}" update -qq
mkdir -p "$destination"
cd "$destination"
apt-get "${apt_private[@]}" source -qq "$package=$version" >/dev/null
