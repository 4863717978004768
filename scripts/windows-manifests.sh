#!/usr/bin/env bash
# Writes the Windows package manifests for the zip that the Windows build
# packed (scripts/package.sh), from the templates in packaging/winget/ and
# packaging/scoop/, next to the zip:
#   build-windows/trevask/winget/Olbern.Trevask.yaml            (version)
#   build-windows/trevask/winget/Olbern.Trevask.locale.en-US.yaml (defaultLocale)
#   build-windows/trevask/winget/Olbern.Trevask.installer.yaml  (installer)
#   build-windows/trevask/scoop/trevask.json
# They name the version that build was configured with, the zip's SHA-256,
# the licence LICENSE gives and the short description of the manual's NAME
# line. Where the zip is published is the maintainer's to say:
#   TREVASK_RELEASE_URL  the address of the folder the release's files are
#                        published in, {version} standing for the version
#                        (https://github.com/OWNER/trevask/releases/download/v{version});
#                        the zip's name is added to it
#   TREVASK_HOMEPAGE     the package's home page
# Either one unset is a placeholder under example.invalid, which the schemas
# take but no one can download from: the script says so.
set -euo pipefail
cd "$(dirname "$0")/.."
build="build-windows/trevask"

fail() { echo "windows-manifests.sh: $*" >&2; exit 1; }

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt" 2>/dev/null) ||
  true
[[ -n $version ]] || fail "$build is not configured: run scripts/build-windows.sh"
# CPack packs the files in a folder of the zip's own name.
folder=Trevask-$version-windows-x64
zip=$build/$folder.zip
[[ -f $zip ]] || fail "there is no $zip: run scripts/package.sh"
sha256=$(sha256sum "$zip" | cut -d ' ' -f 1)

case $(head -n 1 LICENSE) in
  "MIT License") license=MIT ;;
  *) fail "LICENSE's first line names no licence this script knows: add its SPDX identifier" ;;
esac
# The manual's NAME line, "trevask \- what it does", as a sentence.
summary=$(sed -n '/^\.SH NAME$/{n;s/^trevask \\- //p;q}' man/trevask.1)
summary=${summary^}
[[ -n $summary && $summary != *[\\\"]* ]] ||
  fail "man/trevask.1's NAME line is not \"trevask \\- DESCRIPTION\" in plain words: $summary"

placeholder=https://example.invalid/REPLACE-ME
release_url="$placeholder/trevask/releases/v{version}"
release_url=${TREVASK_RELEASE_URL:-$release_url}
release_url=${release_url//\{version\}/$version}
url=${release_url%/}/$folder.zip
homepage=${TREVASK_HOMEPAGE:-$placeholder/trevask}
# Written into YAML and JSON as they are: an address with none of the
# characters that would need quoting there, and none that Scoop refuses ($).
unsafe=$' \t\n"\'\\$`<>{}|^'
for address in "$url" "$homepage"; do
  [[ $address == https://?* && $address != *["$unsafe"]* ]] ||
    fail "not an https address that can be written as it is: $address"
done
[[ -n ${TREVASK_RELEASE_URL:-} ]] ||
  echo "windows-manifests.sh: TREVASK_RELEASE_URL is not set: the manifests name the placeholder $url; set it to where the release is published before they are" >&2
[[ -n ${TREVASK_HOMEPAGE:-} ]] ||
  echo "windows-manifests.sh: TREVASK_HOMEPAGE is not set: the manifests name the placeholder $homepage" >&2

# Fills the template $1 into $2.
fill() {
  local text
  text=$(<"$1")
  text=${text//@VERSION@/"$version"}
  text=${text//@FOLDER@/"$folder"}
  text=${text//@SHA256@/"$sha256"}
  text=${text//@URL@/"$url"}
  text=${text//@HOMEPAGE@/"$homepage"}
  text=${text//@LICENSE@/"$license"}
  text=${text//@SUMMARY@/"$summary"}
  [[ $text != *@[A-Z]*@* ]] || fail "$1 holds a name this script does not fill"
  printf '%s\n' "$text" >"$2"
}

mkdir -p "$build/winget" "$build/scoop"
for template in packaging/winget/*.yaml.in; do
  name=${template##*/}
  fill "$template" "$build/winget/${name%.in}"
done
fill packaging/scoop/trevask.json.in "$build/scoop/trevask.json"
ls -1 "$build"/winget/*.yaml "$build/scoop/trevask.json"
