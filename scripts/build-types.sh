#!/usr/bin/env bash
# Builds the build types that scripts/test.sh and CI do not build otherwise,
# with both compilers and the tests included, under -Werror as every tree is
# built: g++ and clang in Release and MinSizeRel, clang in Debug (g++'s
# RelWithDebInfo tree is build/, clang's is build-asan/, and CI builds g++'s
# Debug tree). Each tree is build-types/COMPILER-TYPE, removed once it built.
#
#   scripts/build-types.sh                every type above
#   scripts/build-types.sh gcc-Release    only these (COMPILER-TYPE, COMPILER gcc or clang)
set -euo pipefail
cd "$(dirname "$0")/.."
configs=("$@")
[[ ${#configs[@]} -gt 0 ]] || configs=(gcc-Release gcc-MinSizeRel clang-Release clang-MinSizeRel clang-Debug)
for config in "${configs[@]}"; do
  compiler=${config%%-*} type=${config#*-}
  case "$compiler" in
    gcc) cc=gcc cxx=g++ ;;
    clang) cc=clang-14 cxx=clang++-14 ;;
    *) echo "build-types: unknown compiler in $config (gcc or clang)" >&2; exit 2 ;;
  esac
  case "$type" in
    Release | Debug | RelWithDebInfo | MinSizeRel) ;;
    *) echo "build-types: unknown build type in $config" >&2; exit 2 ;;
  esac
  start=$SECONDS
  mkdir -p build-types
  CC=$cc CXX=$cxx scripts/build.sh "build-types/$config" -DCMAKE_BUILD_TYPE="$type" >"build-types/$config.log" 2>&1 ||
    { tail -n 40 "build-types/$config.log" >&2; echo "build-types: $config failed" >&2; exit 1; }
  rm -rf "build-types/$config"
  echo "build-types: $config built ($((SECONDS - start)) s)"
done
