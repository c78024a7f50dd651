# Sourced by the package tests: a scratch folder removed on exit, fail, and make_package.

scratch=$(mktemp -d "${TMPDIR:-/tmp}/crashreporter-package.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# make_package BUILD_DIR GENERATOR: CPack's one package of that kind from the build tree, its
# path in $package.
make_package() {
  cpack --config "$1/CPackConfig.cmake" -G "$2" -B "$scratch/packages" >"$scratch/cpack.log" 2>&1 ||
    { cat "$scratch/cpack.log" >&2; fail "cpack -G $2 made no package"; }
  local made
  made=$(find "$scratch/packages" -maxdepth 1 -type f)
  [[ -n $made && $(wc -l <<<"$made") -eq 1 ]] || fail "expected one package, got: $made"
  package=$made
  echo "Built $(basename "$package")"
}
