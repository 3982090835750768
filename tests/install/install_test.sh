#!/usr/bin/env bash
# install_test.sh CMAKE BUILD_DIR HOST_EXAMPLE_CPP HOST_PROJECT_DIR CXX C_HOST_C CC
# Installs the build into a temporary prefix and checks it as a host author uses it.
set -euo pipefail
cmake=$1 build=$2 host_example=$3 host_project=$4 cxx=$5 c_host=$6 cc=$7

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

"$cmake" --install "$build" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log"; exit 1; }

# Every library and the demo sit in the folder of their own, each with a SONAME (the libraries) and
# RUNPATH $ORIGIN only: nothing that names the build tree or any other folder.
addon=$(find "$prefix" -name libvidgraph.so)
pkglibdir=$(dirname "$addon")
[ -n "$addon" ] && [ "$(basename "$pkglibdir")" = vidgraph ] || { echo "FAIL: no lib/.../vidgraph/libvidgraph.so"; exit 1; }
for name in libwin32 libbass libbassmix libbasswasapi libdshow libvidgraph; do
  [ -e "$pkglibdir/$name.so" ] || fail "$name.so is not installed"
done
for file in include/vidgraph/bass.h include/vidgraph/bassmix.h include/vidgraph/basswasapi.h \
            include/vidgraph/vidgraph.h share/doc/vidgraph/README.md share/doc/vidgraph/host_example.cpp \
            share/man/man1/demoplayer.1.gz; do
  [ -f "$prefix/$file" ] || fail "$file is not installed"
done
elf_count=0
while IFS= read -r file; do
  head -c 4 "$file" | grep -q 'ELF' || continue
  elf_count=$((elf_count + 1))
  dynamic=$(readelf -d "$file")
  case "$file" in
    *.so.*) grep -q '(SONAME)' <<<"$dynamic" || fail "$file has no SONAME" ;;
  esac
  grep -q '(RPATH)' <<<"$dynamic" && fail "$file has an RPATH entry (DT_RPATH)"
  runpath=$(sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p' <<<"$dynamic")
  [ "$runpath" = '$ORIGIN' ] || fail "$file has RUNPATH '$runpath', not \$ORIGIN"
done < <(find "$prefix" -type f)
[ "$elf_count" -ge 7 ] || fail "only $elf_count ELF files installed"

# The demo in bin/ is the one beside the add-on.
demo=$(readlink -f "$prefix/bin/demoplayer")
[ "$demo" = "$(readlink -f "$pkglibdir")/demoplayer" ] || fail "bin/demoplayer leads to '$demo'"

clip=$work/clip.mp4
ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=160x120:rate=25:duration=3 \
  -f lavfi -i sine=frequency=440:sample_rate=44100:duration=3 -c:v libx264 -c:a aac -shortest "$clip"

expect_plays() {  # expect_plays LABEL PROGRAM ADDON
  local output
  if ! output=$(env -u LD_LIBRARY_PATH "$2" "$3" "$clip" 2>&1); then
    fail "$1: host_example failed: $output"
    return
  fi
  grep -Eq '48000 Hz, 2 channels, 3\.[0-9][0-9] s' <<<"$output" || fail "$1: $output"
  grep -Eq 'read 2\.00 s of audio, level 0\.(0[5-9]|[1-9])' <<<"$output" || fail "$1: $output"
  echo "$1: $output"
}

# pkg-config: flags and the add-on's path from vidgraph.pc.
export PKG_CONFIG_PATH=$(dirname "$(find "$prefix" -name vidgraph.pc)")
read -r -a flags <<<"$(pkg-config --cflags --libs vidgraph)"
"$cxx" -std=c++20 "$host_example" "${flags[@]}" -o "$work/host_pkgconfig"
expect_plays pkg-config "$work/host_pkgconfig" "$(pkg-config --variable=addon vidgraph)"

# CMake: find_package(vidgraph) with the imported targets.
"$cmake" -S "$host_project" -B "$work/host_cmake" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_CXX_COMPILER="$cxx" -DHOST_EXAMPLE="$host_example" >"$work/cmake.log" || { cat "$work/cmake.log"; exit 1; }
"$cmake" --build "$work/host_cmake" >"$work/build.log" || { cat "$work/build.log"; exit 1; }
expect_plays find_package "$work/host_cmake/host_example" "$(cat "$work/host_cmake/addon_path.txt")"

# The installed headers serve C hosts (C99 on) and C++ hosts (C++11 on), warnings as errors.
includes='#include "bass.h"
#include "bassmix.h"
#include "basswasapi.h"
#include "vidgraph.h"'
for std in c99 c11 c17; do
  "$cc" -std=$std -Wall -Wextra -Wpedantic -Wstrict-prototypes -Werror -fsyntax-only \
    -I"$prefix/include/vidgraph" -x c - <<<"$includes" || fail "the headers do not compile as $std"
done
for std in c++11 c++14 c++17 c++20; do
  "$cxx" -std=$std -Wall -Wextra -Wpedantic -Werror -fsyntax-only \
    -I"$prefix/include/vidgraph" -x c++ - <<<"$includes" || fail "the headers do not compile as $std"
done

# A C99 host built with pkg-config's flags: refuses a file that is not media with the add-on's code,
# then plays the clip.
not_media=$work/not_media.mp4
printf 'this is not a media file\n' >"$not_media"
"$cc" -std=c99 -Wall -Wextra -Wpedantic -Werror "$c_host" "${flags[@]}" -lm -o "$work/c_host"
if output=$(env -u LD_LIBRARY_PATH "$work/c_host" "$(pkg-config --variable=addon vidgraph)" "$clip" "$not_media" 2>&1); then
  grep -Eq '48000 Hz, 2 channels, 3\.[0-9][0-9] s' <<<"$output" || fail "C host: $output"
  grep -Eq 'read 2\.00 s of audio, level 0\.(0[5-9]|[1-9])' <<<"$output" || fail "C host: $output"
  echo "C host: $output"
else
  fail "C host failed: $output"
fi

# The built hosts find the host library in the installed folder, not in the build tree.
for program in "$work/host_pkgconfig" "$work/host_cmake/host_example" "$work/c_host"; do
  resolved=$(env -u LD_LIBRARY_PATH ldd "$program" | sed -n 's/.*libbass\.so\.1 => \([^ ]*\).*/\1/p')
  [ "$(readlink -f "$resolved")" = "$(readlink -f "$pkglibdir/libbass.so.1")" ] ||
    fail "$program loads libbass from '$resolved'"
done

[ "$failures" -eq 0 ] || { echo "$failures failures"; exit 1; }
echo "install tree checked: $elf_count ELF files"
