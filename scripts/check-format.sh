#!/usr/bin/env bash
# Fails when a tracked C++ source differs from what .clang-format wants.
#
#   scripts/check-format.sh             every tracked *.cpp and *.h
#   scripts/check-format.sh FILE...     only these files
#
# The style is tuned for clang-format 14 (Debian 12); other versions may
# format some constructs differently. CLANG_FORMAT selects the binary.
set -euo pipefail
cd "$(dirname "$0")/.."

clang_format=${CLANG_FORMAT:-clang-format}
if ! command -v "$clang_format" >/dev/null 2>&1; then
    echo "check-format: $clang_format not found (apt-get install clang-format)" >&2
    exit 2
fi
version=$("$clang_format" --version | sed -n 's/.*version \([0-9]*\).*/\1/p')
if [ "$version" != "14" ]; then
    echo "check-format: warning: $clang_format is version ${version:-unknown}, the style is tuned for 14" >&2
fi

if [ $# -gt 0 ]; then
    files=("$@")
else
    mapfile -t files < <(git ls-files -- '*.cpp' '*.h')
fi
if [ ${#files[@]} -eq 0 ]; then
    echo "check-format: no files"
    exit 0
fi

if printf '%s\0' "${files[@]}" | xargs -0 "$clang_format" --dry-run -Werror --style=file; then
    echo "check-format: ${#files[@]} files match .clang-format"
else
    echo "check-format: the files above differ from .clang-format (fix with: clang-format -i FILE)" >&2
    exit 1
fi
