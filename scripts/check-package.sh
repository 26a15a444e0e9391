#!/usr/bin/env bash
# Builds the Debian package from a configured build folder (default
# build-release), installs it with dpkg into a scratch root, checks that apt
# could satisfy its dependencies here, and runs the installed parvex-cli on a
# small sieve: its output must equal the build tree's byte for byte. Also
# checks that the manual page names every option that --help lists.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-release}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

(cd "$build" && cpack -G DEB > "$scratch/cpack.log" 2>&1) || { cat "$scratch/cpack.log"; exit 1; }
deb=$(ls -t "$build"/parvex_*.deb | head -1)

root="$scratch/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status"
dpkg --root="$root" --force-depends --force-script-chrootless -i "$deb" > "$scratch/dpkg.log" 2>&1 ||
  { cat "$scratch/dpkg.log"; exit 1; }
apt-get install -s "$(realpath "$deb")" > "$scratch/apt.log" 2>&1 || { cat "$scratch/apt.log"; exit 1; }
for f in usr/bin/parvex-cli usr/share/man/man1/parvex-cli.1.gz; do
  [[ -e "$root/$f" ]] || { echo "package lacks /$f"; exit 1; }
done
if [[ -e "$build/ui/parvex" ]]; then
  for f in usr/bin/parvex usr/share/applications/parvex.desktop usr/share/icons/hicolor/scalable/apps/parvex.svg; do
    [[ -e "$root/$f" ]] || { echo "package lacks /$f"; exit 1; }
  done
fi

# Every option of --help in the manual page.
man=$(zcat "$root/usr/share/man/man1/parvex-cli.1.gz" | sed 's/\\-/-/g')
missing=$("$root/usr/bin/parvex-cli" --help | grep -o -- '--[a-z][a-z-]*' | sort -u | while read -r o; do
  grep -q -- "$o" <<< "$man" || echo "$o"; done)
[[ -z "$missing" ]] || { echo "the manual page lacks: $missing"; exit 1; }

job=(--new --type twin --kmax 2001 --nmin 100 --nmax 119 --end-p 1e6 --threads 1)
(cd "$scratch" && "$root/usr/bin/parvex-cli" "${job[@]}" --output installed.txt --log log > /dev/null &&
  "$OLDPWD/$build/cli/parvex-cli" "${job[@]}" --output built.txt --log log > /dev/null) 2> /dev/null
cmp "$scratch/installed.txt" "$scratch/built.txt"
echo "package $(basename "$deb"): installs into a scratch root, dependencies resolvable, sieve output identical"
