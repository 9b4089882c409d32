#!/usr/bin/env bash
# The manual pages as a package installs them: each formats without a single
# warning from groff (and from man, as a package check runs it), its NAME line
# makes a whatis entry, and it writes a minus as \- wherever an option or a
# name begins with one. The pages of pelmora-cli and pelmora-sim describe
# every option their --help names, and pelmora-sim's lists every fault name.
# Exits 77 (skipped) without groff.
#
# Usage: packaging_manpages_test.sh SOURCE_DIR PELMORA_CLI PELMORA_SIM
set -u

source_dir=$1
cli=$2
sim=$3

if ! command -v groff >/dev/null; then
    echo "groff is not installed (Debian package groff-base): skipped"
    exit 77
fi

failures=0
# fail WHAT [DETAILS]
fail() {
    printf 'FAIL: %s\n' "$1"
    (($# < 2)) || printf '%s\n' "$2" | sed 's/^/    /'
    ((failures++))
}

# The options --help of program $1 names, one a line.
help_options() {
    "$1" --help | grep -oE '(^|[][ ,|(])--?[a-z][a-z-]*' | sed -E 's/^[][ ,|(]//' | sort -u
}

# page PROGRAM [HELP_PROGRAM]
check_page() {
    local name=$1 program=${2:-} page out option
    page=$(find "$source_dir/app" "$source_dir/cli" "$source_dir/sim" -name "$name.1")
    if [[ ! -f $page ]]; then
        fail "no manual page $name.1"
        return
    fi

    out=$(groff -man -ww -z "$page" 2>&1)
    [[ -z $out ]] || fail "groff -man -ww on $name.1:" "$out"

    if command -v man >/dev/null; then
        for width in 80 120; do
            out=$(LC_ALL=C.UTF-8 MANWIDTH=$width MANROFFSEQ='' \
                man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
            [[ -z $out ]] || fail "man --warnings on $name.1 at $width columns:" "$out"
        done
    fi

    if command -v lexgrog >/dev/null; then
        out=$(lexgrog "$page" 2>&1)
        [[ $out == *": \"$name - "?* ]] || fail "no whatis entry for $name in $name.1:" "$out"
    fi

    # A hyphen where a minus is meant: at the start of a word, outside the
    # comments.
    out=$(grep -nE '(^|[[:space:]([|"])-' "$page" | grep -vE '^[0-9]+:\.\\"')
    [[ -z $out ]] || fail "$name.1 writes - for \\-:" "$out"

    if [[ -n $program ]]; then
        # Each as a whole: \-q in \-\-quiet is not -q.
        while read -r option; do
            grep -qP -- "(?<!\\\\-)${option//-/\\\\-}(?![a-z]|\\\\-)" "$page" ||
                fail "$name.1 doesn't describe $option"
        done < <(help_options "$program")
    fi
}

# The names --fault of pelmora-sim takes, one a line: the commands (the CMD
# paragraph of its --help, up to the ";") and the kinds (the first word of
# each line of the KIND list).
fault_names() {
    local help
    help=$("$sim" --help)
    sed -n '/^    CMD /,/^    WHEN /p' <<<"$help" | sed '$d' | tr '\n' ' ' | sed 's/;.*//' |
        grep -oE '[a-z]+(-[a-z]+)*' | grep -vx 'or'
    sed -n '/^    KIND /,/^    A frame/p' <<<"$help" |
        grep -oE '^(    KIND  |          )[a-z][a-z-]*' | awk '{print $NF}'
}

check_page pelmora
check_page pelmora-cli "$cli"
check_page pelmora-sim "$sim"

# Faults get added with protocol commands and new kinds: the page lists each.
names=$(fault_names)
[[ $(wc -l <<<"$names") -ge 10 ]] || fail "pelmora-sim --help lists no faults as expected:" "$names"
while read -r name; do
    grep -qP -- "(^|[ .])${name//-/\\\\-}(?![a-z]|\\\\-)" "$source_dir/sim/pelmora-sim.1" ||
        fail "pelmora-sim.1 doesn't list the fault name $name"
done <<<"$names"

((failures == 0)) || exit 1
echo "manual pages: no warnings, every option described"
