#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the Debian package twice from the same sources, copied into two
# folders of different names, with the programs only (-DBUILD_TESTING=OFF,
# with GTest, Qt Test and Google Benchmark hidden from CMake, so the build
# shows it needs none of them), and checks the two .deb files are the same
# byte for byte. Nothing comes from the main build folder or from ccache.
# Usage: reproducible_test.sh SOURCE_DIR
set -euo pipefail
src=$1
work=$(mktemp -d)
trap '[ -n "${SNAPDECK_KEEP_WORK:-}" ] && echo "kept $work" || rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

git -C "$src" rev-parse --git-dir >/dev/null 2>&1 || { echo "not a git checkout: skipped"; exit 77; }
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git -C "$src" log -1 --format=%ct)}
export CCACHE_DISABLE=1
# The copies are no git checkouts: the maintainer the checkout would give.
maintainer=$(git -C "$src" log -1 --format='%cn <%ce>')
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}

# The files of the checkout as they are now, committed or not: one snapshot
# for both builds, so that an edit meanwhile cannot tell them apart.
(cd "$src" && git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
    tar --null -T - -cf -) >"$work/source.tar"

build_in() {
    local dir=$1
    mkdir -p "$dir/source"
    tar -xf "$work/source.tar" -C "$dir/source"
    cmake -S "$dir/source" -B "$dir/build" -G Ninja -DBUILD_TESTING=OFF \
        -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON \
        -DCMAKE_DISABLE_FIND_PACKAGE_Qt6Test=ON "-DSNAPDECK_PACKAGE_MAINTAINER=$maintainer" \
        >"$dir/configure.log" 2>&1 || { cat "$dir/configure.log" >&2; fail "configure without the test packages in $dir"; }
    cmake --build "$dir/build" -j "$jobs" >"$dir/build.log" 2>&1 || { tail -50 "$dir/build.log" >&2; fail "build in $dir"; }
    (cd "$dir/build" && cpack -G DEB -B "$dir/package") >"$dir/cpack.log" 2>&1 || {
        cat "$dir/cpack.log" >&2; fail "cpack in $dir"; }
    ls "$dir"/package/snapdeck_*.deb
}

a=$(build_in "$work/one")
b=$(build_in "$work/second-folder")
# Nothing but the programs was built.
! ls "$work/one/build/tests" "$work/one/build/bench" >/dev/null 2>&1 || fail "tests or benchmarks were built"

if ! cmp "$a" "$b"; then
    for d in one second-folder; do
        mkdir -p "$work/x/$d"
        dpkg-deb -R "$work/$d"/package/snapdeck_*.deb "$work/x/$d"
    done
    diff -r "$work/x/one" "$work/x/second-folder" || true
    fail "two builds of the same sources differ"
fi
echo "$(basename "$a") is the same in both builds ($(stat -c %s "$a") bytes)"
