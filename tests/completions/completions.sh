#!/usr/bin/env bash
# The shell completions of ordelink-cli: every long option of --help is in each
# of them; bash and fish complete options, rates, ports and update files (in any
# letter case, folders to go into, nothing else); zsh reads its file.
#   completions.sh ORDELINK-CLI COMPLETIONS-DIR
set -uo pipefail
cli=$(realpath "$1") dir=$(realpath "$2")
failed=0
fail() { echo "FAIL: $*"; failed=1; }

for option in $("$cli" --help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
  for file in ordelink-cli.bash _ordelink-cli; do
    grep -q -- "$option\\b" "$dir/$file" || fail "$file lacks $option"
  done
  grep -q -- "-l ${option#--}\\b" "$dir/ordelink-cli.fish" || fail "ordelink-cli.fish lacks $option"
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
mkdir sub
touch fw.MZ fw.mot old.s19 notes.txt

# What bash offers for the words given, the last one being completed, sorted.
# shellcheck disable=SC2317  # called as "${shell}_offers"
bash_offers() {
  bash -c '
    . "$1"; shift
    COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
    _ordelink_cli
    printf "%s\n" "${COMPREPLY[@]}" | sort' _ "$dir/ordelink-cli.bash" ordelink-cli "$@"
}
expect() {  # shell, wanted (one line per offer), words...
  local shell=$1 wanted=$2 got; shift 2
  got=$("${shell}_offers" "$@")
  [ "$got" = "$wanted" ] || fail "$shell completes '$*' to '$(tr '\n' ' ' <<<"$got")', wanted '$(tr '\n' ' ' <<<"$wanted")'"
}
expect bash "--rate" "--ra"
expect bash $'115200\n19200\n38400\n57600' -r ""
expect bash "$(printf 'com%s\n' 1 2 3 4 5 6 7 8 9)" --port co
expect bash $'fw.MZ\nfw.mot\nold.s19\nsub/' ""
expect bash "fw.MZ" --all "fw.M"
expect bash $'ask\noptional' --all --label ""

if command -v fish >/dev/null; then
  # shellcheck disable=SC2317,SC2016  # called as "${shell}_offers"; fish expands $argv
  fish_offers() {
    fish -c 'source $argv[1]; complete -C "$argv[2]"' "$dir/ordelink-cli.fish" "ordelink-cli $*" | cut -f1 | sort
  }
  expect fish "--rate" "--ra"
  expect fish $'115200\n19200\n38400\n57600' -r ""
  expect fish $'fw.MZ\nfw.mot\nold.s19\nsub/' ""
  expect fish $'ask\noptional' --all --label ""
else
  fail "fish is not installed (scripts/install-deps)"
fi
if command -v zsh >/dev/null; then
  zsh -n "$dir/_ordelink-cli" || fail "zsh cannot read _ordelink-cli"
else
  fail "zsh is not installed (scripts/install-deps)"
fi
[ $failed = 0 ] && echo "completions: bash, fish and zsh good"
exit $failed
