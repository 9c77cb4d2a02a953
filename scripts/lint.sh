#!/usr/bin/env bash
# Style and static checks. C and C++: clang-format must leave every file as it
# is, and clang-tidy (checks in .clang-tidy, warnings are errors) must find
# nothing; it needs a configured build for its compile commands. JavaScript
# (the page, the shell's page scripts, the tests and the benchmarks): ESLint
# with eslint.config.js must find nothing; `node_modules/.bin/eslint --fix .`
# mends what it can. Usage: scripts/lint.sh [build-dir]   (default build/)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}

echo "eslint: the page, the shell's page scripts, tests and benchmarks"
node_modules/.bin/eslint --max-warnings 0 .

mapfile -t sources < <(git ls-files '*.c' '*.cpp' '*.hpp' '*.h')
echo "clang-format: ${#sources[@]} files"
clang-format --dry-run --Werror "${sources[@]}"

# Our own translation units only; generated tables and test code are left to
# the compiler's warnings. Units found clean before with the same inputs are
# not checked again (see the script).
echo "clang-tidy: shell and service sources"
python3 scripts/clang-tidy-cached.py "$build" "$(pwd)/(shell/src|service/src)/.*\.cpp$" \
  > "$build/clang-tidy.log" 2>&1 || {
  sed 's/\x1b\[[0-9;]*m//g' "$build/clang-tidy.log" | grep -E '(warning|error):' | sort -u
  exit 1
}
head -n 1 "$build/clang-tidy.log"
echo "clang-tidy: clean"
