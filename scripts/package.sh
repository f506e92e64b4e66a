#!/usr/bin/env bash
# Builds the Debian package tarvik-zra_VERSION_ARCH.deb with CPack and checks
# it: its contents and dependencies, then an install with apt-get on this
# machine, a run of the installed /usr/bin/tarvik-zra (the package's own,
# as dpkg -L lists it) on the example in examples/mod, and its removal.
#
#   scripts/package.sh
#
# The build goes to $ZRA_PACKAGE_BUILD_DIR (default build-package/, Release),
# the package beside it in that directory. ZRA_PACKAGE_INSTALL_CHECK=0 builds
# and inspects the package but leaves the machine's packages alone. The
# check removes the package again only when it installed it: a tarvik-zra
# package that was installed before stays, in the newly built version.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
build_dir="$(realpath -m "${ZRA_PACKAGE_BUILD_DIR:-build-package}")"
install_check="${ZRA_PACKAGE_INSTALL_CHECK:-1}"

section() { printf '\n---- %s ----\n' "$*"; }
fail() { echo "package: FAILED: $*" >&2; exit 1; }

bash scripts/setup.sh
# dpkg-shlibdeps (dpkg-dev) and file find the package's dependencies for
# CPack; man-db checks the manual page.
bash scripts/install-packages.sh "the Debian package" dpkg-dev file man-db

section "Manual page"
warnings="$(man --warnings=all -E UTF-8 -l tarvik-zra.1 2>&1 >/dev/null)" || fail "man could not render tarvik-zra.1"
[ -z "$warnings" ] || { echo "$warnings"; fail "tarvik-zra.1 renders with warnings (above)"; }
echo "tarvik-zra.1 renders without warnings"

section "Build ($build_dir)"
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZRA_BUILD_TESTS=OFF -DZRA_DEBIAN_LAYOUT=ON
cmake --build "$build_dir"

# One version everywhere: CMake's project version, the banner line of the
# tool and the manual page's title line.
version="$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build_dir/CPackConfig.cmake")"
[ -n "$version" ] || fail "no CPACK_PACKAGE_VERSION in $build_dir/CPackConfig.cmake"
banner="$("$build_dir/tarvik-zra" 2>/dev/null | head -n 1 || true)"
case "$banner" in
  *" v$version "*) ;;
  *) fail "the tool's banner \"$banner\" does not show version $version (project(VERSION) in CMakeLists.txt)" ;;
esac
grep -q "^\.TH .* \"tarvik-zra $version\"" tarvik-zra.1 || fail "the .TH line of tarvik-zra.1 does not name tarvik-zra $version"
echo "version $version: CMake, the tool's banner and the manual page agree"

section "Package"
rm -f "$build_dir"/tarvik-zra_*.deb
(cd "$build_dir" && cpack -G DEB)
arch="$(dpkg --print-architecture)"
deb="$build_dir/tarvik-zra_${version}_${arch}.deb"
[ -f "$deb" ] || fail "CPack wrote no $deb"

section "Contents of $(basename "$deb")"
dpkg-deb --info "$deb"
listing="$(dpkg-deb --contents "$deb" | awk '{ print $NF }' | sed 's|^\./|/|')"
echo "$listing"
expected=(/usr/bin/tarvik-zra /usr/share/man/man1/tarvik-zra.1.gz /usr/share/doc/tarvik-zra/README.md
  /usr/share/doc/tarvik-zra/LICENSE /usr/share/doc/tarvik-zra/THIRD-PARTY-NOTICES /usr/share/doc/tarvik-zra/copyright)
for f in "${expected[@]}"; do
  grep -qx -- "$f" <<<"$listing" || fail "$f is missing from the package"
done
files="$(grep -v '/$' <<<"$listing" | sort)"
[ "$files" = "$(printf '%s\n' "${expected[@]}" | sort)" ] || fail "the package holds other files than the ones above"
depends="$(dpkg-deb --field "$deb" Depends)"
for lib in libc6 zlib1g liblz4-1; do
  grep -Eq "(^|, )$lib( |,|$)" <<<"$depends" || fail "Depends ($depends) does not name $lib"
done
echo "Depends: $depends"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
dpkg-deb --fsys-tarfile "$deb" | tar -xf - -C "$work" ./usr/share/man/man1/tarvik-zra.1.gz
zcat "$work/usr/share/man/man1/tarvik-zra.1.gz" | cmp -s - tarvik-zra.1 || fail "the packed manual page is not tarvik-zra.1"

if [ "$install_check" = 0 ]; then
  section "Package built (install check skipped: ZRA_PACKAGE_INSTALL_CHECK=0)"
  echo "$deb"
  exit 0
fi

section "Install, run and remove"
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
# Two checks at once on one machine would remove each other's package.
exec 9>"${TMPDIR:-/tmp}/tarvik-zra-package-check.lock"
flock 9
installed_before=0
dpkg-query -W -f='${Status}' tarvik-zra 2>/dev/null | grep -q "install ok installed" && installed_before=1
apt_get=("${sudo_cmd[@]}" apt-get -o "DPkg::Lock::Timeout=${ZRA_APT_LOCK_WAIT:-600}")
DEBIAN_FRONTEND=noninteractive "${apt_get[@]}" install -y --no-install-recommends --reinstall "$deb" ||
  fail "apt-get install $deb did not finish (messages above); its dependencies come from the Debian registry"
remove_package() {
  if [ "$installed_before" = 0 ]; then
    DEBIAN_FRONTEND=noninteractive "${apt_get[@]}" remove -y --purge tarvik-zra
  fi
}
trap 'remove_package; rm -rf "$work"' EXIT

# The package's own files, whatever the PATH holds: a tarvik-zra that
# cmake --install put into /usr/local/bin comes first on the usual PATH and
# would stand in for /usr/bin/tarvik-zra.
owned="$(dpkg -L tarvik-zra)" || fail "dpkg -L tarvik-zra lists nothing after the install"
tool=/usr/bin/tarvik-zra
page=/usr/share/man/man1/tarvik-zra.1.gz
grep -qx "$tool" <<<"$owned" || fail "dpkg -L tarvik-zra does not list $tool"
[ -x "$tool" ] || fail "$tool, which dpkg -L lists, is not there or cannot be run"
[ "$(dpkg-query -S "$tool" | cut -d: -f1)" = tarvik-zra ] || fail "$tool is not the package's"
if first="$(command -v tarvik-zra)" && [ "$first" != "$tool" ]; then
  echo "note: tarvik-zra on this PATH is $first, which hides the package's $tool;" \
    "remove it (cmake --build BUILD_DIR --target uninstall) to run the package's"
fi
echo "checking $tool (dpkg -L tarvik-zra)"
cp -R examples/mod "$work/mod"
(
  cd "$work"
  for codec in zlib lz4; do
    opt=()
    [ "$codec" = lz4 ] && opt=(-l)
    echo "\$ $tool -c ${opt[*]:+${opt[*]} }mod mod-$codec.zra"
    "$tool" -c "${opt[@]}" mod "mod-$codec.zra" > "create-$codec.log" || { cat "create-$codec.log"; fail "create ($codec) failed"; }
    tail -n 1 "create-$codec.log"
    echo "\$ $tool -u ${opt[*]:+${opt[*]} }mod-$codec.zra out-$codec"
    "$tool" -u "${opt[@]}" "mod-$codec.zra" "out-$codec" > "unpack-$codec.log" || { cat "unpack-$codec.log"; fail "unpack ($codec) failed"; }
    tail -n 1 "unpack-$codec.log"
    diff -r mod "out-$codec" || fail "the unpacked tree ($codec) differs from examples/mod"
    echo "OK: out-$codec is identical to examples/mod"
  done
  # The default output names, and the usage text with its exit status.
  "$tool" -c mod > /dev/null && [ -f mod.zra ] || fail "create without an output did not write mod.zra"
  "$tool" -u mod.zra > /dev/null && diff -r mod mod.zra_dir > /dev/null || fail "unpack without an output did not write mod.zra_dir"
  status=0
  "$tool" > usage.log || status=$?
  [ "$status" -eq 1 ] && grep -q "^Usage: tarvik-zra option input output$" usage.log || fail "$tool without arguments: exit $status, no usage text"
  echo "OK: default outputs, and the usage text with exit status 1"
)
if ! grep -qx "$page" <<<"$owned"; then
  fail "dpkg -L tarvik-zra does not list $page"
elif [ ! -f "$page" ]; then
  # Some container images tell dpkg to leave out every manual page.
  echo "note: dpkg left out $page here (is /usr/share/man excluded in /etc/dpkg/dpkg.cfg.d/?)"
elif man -aw tarvik-zra 2>/dev/null | grep -qx "$page"; then
  echo "OK: man tarvik-zra finds $page"
else
  fail "man tarvik-zra does not find $page"
fi

remove_package
trap 'rm -rf "$work"' EXIT
if [ "$installed_before" = 0 ]; then
  ! dpkg-query -W -f='${Status}' tarvik-zra 2>/dev/null | grep -q "install ok installed" || fail "tarvik-zra is still installed"
  [ ! -e /usr/bin/tarvik-zra ] || fail "/usr/bin/tarvik-zra is still there after the removal"
  echo "OK: removed again"
else
  echo "tarvik-zra was installed before this check: it stays, now in version $version"
fi

section "Debian package checked: $deb"
