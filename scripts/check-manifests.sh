#!/usr/bin/env bash
# Checks the Windows package manifests that scripts/windows-manifests.sh
# wrote against the zip they are for: each names its version and its real
# SHA-256 and address, every program in the zip is a command of both, the
# three winget files are one package's manifest, and each validates against
# its published schema in ../shared/schemas (beside the project's folder);
# where that folder is not, the schemas are left out, and it says so. Run it
# again once the release's address is filled in, before publishing.
set -euo pipefail
cd "$(dirname "$0")/.."
build="build-windows/trevask"
schemas=../shared/schemas
if [[ ! -d $schemas ]]; then
  echo "check-manifests.sh: $schemas is not there: the manifests are not checked against their schemas" >&2
  schemas=
fi

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
zip=$build/Trevask-$version-windows-x64.zip
# Debian's Python, whose modules install-deps.sh installs: a python3 found
# first on the PATH (pyenv's, a virtual environment's) may have other ones.
/usr/bin/python3 - "$zip" "$(sha256sum "$zip" | cut -d ' ' -f 1)" "$version" "$build" "$schemas" <<'EOF'
import json, pathlib, sys, zipfile
import jsonschema, yaml

zip_path, sha256, version, build, schemas = sys.argv[1:]
build, zip_name = pathlib.Path(build), pathlib.Path(zip_path).name
programs = sorted(n for n in zipfile.ZipFile(zip_path).namelist() if n.lower().endswith(".exe"))
faults = []

def expect(what, found, wanted):
    if found != wanted:
        faults.append(f"{what} is {found!r}, not {wanted!r}")

def validate(path, document, schema_name):
    if not schemas:
        return
    schema = json.loads((pathlib.Path(schemas) / schema_name).read_text())
    validator = jsonschema.validators.validator_for(schema)
    validator.check_schema(schema)
    for error in validator(schema, format_checker=jsonschema.FormatChecker()).iter_errors(document):
        faults.append(f"{path}: {'/'.join(map(str, error.absolute_path))}: {error.message}")

winget = {}
for path in sorted((build / "winget").glob("*.yaml")):
    manifest = yaml.safe_load(path.read_text())
    kind = manifest.get("ManifestType")
    winget[kind] = manifest
    validate(path, manifest, f"winget-{manifest.get('ManifestVersion')}/manifest.{kind}.{manifest.get('ManifestVersion')}.json")
    expect(f"{path.name}'s package", (manifest.get("PackageIdentifier"), manifest.get("PackageVersion")),
           ("Olbern.Trevask", version))
    # The names winget's package repository gives the files of a manifest.
    expect(f"{path.name}'s name", path.name, {
        "version": "Olbern.Trevask.yaml",
        "defaultLocale": f"Olbern.Trevask.locale.{manifest.get('PackageLocale')}.yaml",
        "installer": "Olbern.Trevask.installer.yaml"}.get(kind))
expect("the winget manifest's files", sorted(winget), ["defaultLocale", "installer", "version"])
if "version" in winget and "defaultLocale" in winget:
    expect("the version manifest's locale", winget["version"]["DefaultLocale"],
           winget["defaultLocale"]["PackageLocale"])
installer = winget.get("installer", {})
for entry in installer.get("Installers", []):
    expect("winget's installer hash", entry.get("InstallerSha256", "").lower(), sha256)
    expect("winget's installer address ends in", entry.get("InstallerUrl", "").rsplit("/", 1)[-1], zip_name)
expect("winget's installers", len(installer.get("Installers", [])), 1)
expect("winget's programs", sorted(f["RelativeFilePath"].replace("\\", "/")
                                   for f in installer.get("NestedInstallerFiles", [])), programs)

scoop_path = build / "scoop" / "trevask.json"
scoop = json.loads(scoop_path.read_text())
validate(scoop_path, scoop, "scoop/schema.json")
expect("Scoop's version", scoop.get("version"), version)
x64 = scoop.get("architecture", {}).get("64bit", {})
expect("Scoop's hash", x64.get("hash", "").lower(), sha256)
expect("Scoop's address ends in", x64.get("url", "").rsplit("/", 1)[-1], zip_name)
expect("Scoop's programs", sorted(f"{x64.get('extract_dir')}/{entry[0] if isinstance(entry, list) else entry}"
                                  for entry in scoop.get("bin", [])), programs)

if faults:
    sys.exit("check-manifests.sh: " + "\ncheck-manifests.sh: ".join(faults))
print(f"manifests checked: winget and Scoop for {zip_name}, SHA-256 {sha256}"
      + ("" if schemas else " (not against the schemas)"))
EOF
