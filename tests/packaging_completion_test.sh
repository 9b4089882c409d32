#!/usr/bin/env bash
# pelmora-cli's bash completion (cli/pelmora-cli.bash), called as bash calls
# it: for each command line of the table below, COMP_WORDS, COMP_CWORD,
# COMP_LINE and COMP_POINT as bash sets them with the cursor at the end, and
# COMPREPLY compared with the completions expected. It runs in a plain
# non-interactive bash, without the bash-completion package, and must leave
# no variable and no shell option behind. A stand-in pelmora-cli earlier on
# PATH lists two ports.
#
# Usage: packaging_completion_test.sh COMPLETION_FILE [PELMORA_CLI]
# With PELMORA_CLI, the options its --help names must be the options the
# completion offers.
set -u

# Both as absolute names: the test works in a folder of its own.
completion=$(realpath "$1") || exit 1
program=${2:+$(realpath "$2")}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/files/sub"
cat >"$work/bin/pelmora-cli" <<'EOF'
#!/bin/sh
# The port list of pelmora-cli, and nothing else.
[ "$#" -eq 1 ] && [ "$1" = ports ] || exit 64
echo /dev/ttyUSB0
echo /run/user/1000/pelmora/ports/sim-4242
EOF
chmod +x "$work/bin/pelmora-cli"
PATH=$work/bin:$PATH
cd "$work/files" || exit 1
touch before.dat fw.mot FW2.S19 notes.txt 'my file.dat' 'a:b.dat'

# What the test itself sets, before the snapshot of the shell's state.
COMP_WORDS=()
COMP_CWORD=0
COMP_LINE=''
COMP_POINT=0
COMPREPLY=()
word_arg=''
previous_arg=''
got=''
failures=0
variables_before=''
options_before=''
ports=(/dev/ttyUSB0 /run/user/1000/pelmora/ports/sim-4242 ttyUSB0 sim-4242)
files=(before.dat fw.mot FW2.S19 notes.txt 'my file.dat' 'a:b.dat' sub)
firmware=(fw.mot FW2.S19 sub)

# Sets COMP_* for the cursor at the end of line $1, and the word being
# completed and the one before it, as bash passes them: blanks outside quotes
# separate words, "=" and ":" (in the default COMP_WORDBREAKS) stand as words
# of their own, and the word being completed loses an opening quote.
split_line() {
    local line=$1 c token='' quote='' open='' i
    COMP_WORDS=()
    for ((i = 0; i < ${#line}; i++)); do
        c=${line:i:1}
        if [[ -n $quote ]]; then
            token+=$c
            [[ $c == "$quote" ]] && quote=''
            continue
        fi
        case $c in
            \\) token+=$c${line:i+1:1}; ((i++)); open=1 ;;
            \' | \") token+=$c; quote=$c; open=1 ;;
            ' ') [[ -n $open ]] && COMP_WORDS+=("$token"); token=''; open='' ;;
            = | :) [[ -n $open ]] && COMP_WORDS+=("$token"); COMP_WORDS+=("$c"); token=''; open='' ;;
            *) token+=$c; open=1 ;;
        esac
    done
    if [[ -n $open ]]; then
        COMP_WORDS+=("$token")
    elif [[ $line == *' ' ]]; then
        COMP_WORDS+=('')
    fi
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE=$line
    COMP_POINT=${#line}
    word_arg=${COMP_WORDS[COMP_CWORD]}
    [[ $word_arg == [=:] ]] && word_arg=''
    [[ $word_arg == [\'\"]* ]] && word_arg=${word_arg:1}
    previous_arg=${COMP_WORDS[COMP_CWORD - 1]}
}

# Sets `got` to the completions of line $1, sorted, one a line. The
# completion runs in this shell, not in a subshell, so that what it leaves
# behind stays to be seen.
completions() {
    split_line "$1"
    COMPREPLY=()
    _pelmora_cli "${COMP_WORDS[0]}" "$word_arg" "$previous_arg"
    got=''
    ((${#COMPREPLY[@]} == 0)) || got=$(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort)
}

# check LINE [EXPECTED]...: the completions of LINE are exactly EXPECTED.
check() {
    local line=$1 expected=''
    shift
    (($# == 0)) || expected=$(printf '%s\n' "$@" | LC_ALL=C sort)
    completions "$line"
    if [[ $got != "$expected" ]]; then
        printf 'FAIL: %q\n  expected: %s\n  got:      %s\n' "$line" \
            "$(tr '\n' ' ' <<<"$expected")" "$(tr '\n' ' ' <<<"$got")"
        ((failures++))
    fi
}

# shellcheck source-path=SCRIPTDIR source=../cli/pelmora-cli.bash
source "$completion" || exit 1
variables_before=$(compgen -v | grep -v '^BASH_\|^_$')
options_before=$(shopt -p; set +o)

# The command word, and the options before it.
check 'pelmora-cli ' doctor download inspect ports update upload
check 'pelmora-cli up' update upload
check 'pelmora-cli -' -q --quiet -h --help --version
check 'pelmora-cli -q d' doctor download
check 'pelmora-cli --quiet --' --help --version
check 'pelmora-cli -- ' # the program takes no command after --
check 'pelmora-cli frobnicate '

# Each command's options, without those already given.
check 'pelmora-cli ports -' -v --verbose --json -h --help
check 'pelmora-cli ports ' -v --verbose --json -h --help
check 'pelmora-cli ports --json -' -h --help
check 'pelmora-cli download --' --wait --trace --quiet --help
check 'pelmora-cli upload --' --verify --backup --wait --trace --quiet --help
check 'pelmora-cli update --' --backup --wait --trace --quiet --help
check 'pelmora-cli inspect -' -h --help
check 'pelmora-cli doctor -' --json -h --help
check 'pelmora-cli doctor ' "${ports[@]}"
check 'pelmora-cli doctor --json /dev/tty' /dev/ttyUSB0
check 'pelmora-cli doctor /dev/ttyUSB0 ' --json -h --help
check 'pelmora-cli -q upload --verify /dev/ttyUSB0 -' --backup --wait --trace -h --help
check 'pelmora-cli download /dev/ttyUSB0 before.dat ' --wait --trace -q --quiet -h --help

# PORT from the port list, FILE from the file names.
check 'pelmora-cli download ' "${ports[@]}"
check 'pelmora-cli upload /dev/tty' /dev/ttyUSB0
check 'pelmora-cli update /r' /run/user/1000/pelmora/ports/sim-4242
# ... and by the short names pelmora-cli takes for them, as the README uses.
check 'pelmora-cli download s' sim-4242
check 'pelmora-cli upload tty' ttyUSB0
check 'pelmora-cli doctor --json sim' sim-4242
check 'pelmora-cli download su' sub # no such port: a file name
check 'pelmora-cli download /dev/ttyUSB0 ' "${files[@]}"
check 'pelmora-cli upload /dev/ttyUSB0 b' before.dat
check 'pelmora-cli download /dev/ttyUSB0 - ' --wait --trace -q --quiet -h --help

# update and inspect: S-record files and folders first, any file otherwise.
check 'pelmora-cli update /dev/ttyUSB0 ' "${firmware[@]}"
check 'pelmora-cli inspect ' "${firmware[@]}"
check 'pelmora-cli inspect F' FW2.S19
check 'pelmora-cli inspect no' notes.txt

# Options and their values don't count as PORT or FILE.
check 'pelmora-cli upload --backup ' "${files[@]}"
check 'pelmora-cli update --trace n' notes.txt
check 'pelmora-cli upload --backup saved.dat ' "${ports[@]}"
check 'pelmora-cli -q upload --verify --wait 30 /dev/ttyUSB0 ' "${files[@]}"
check 'pelmora-cli upload --wait '
check 'pelmora-cli upload --wait=30 ' "${ports[@]}"
check 'pelmora-cli download /dev/ttyUSB0 -- ' "${files[@]}"
check 'pelmora-cli download -- -x ' "${files[@]}"

# What bash keeps of the word itself: after "=" and ":", and inside quotes.
check 'pelmora-cli upload --backup=' "${files[@]}"
check 'pelmora-cli upload --backup=no' notes.txt
check 'pelmora-cli upload --trace=a:' b.dat
check 'pelmora-cli upload /dev/ttyUSB0 a:' b.dat
check "pelmora-cli upload /dev/ttyUSB0 'my f" 'my file.dat'
check 'pelmora-cli upload /dev/ttyUSB0 my\ f' 'my file.dat'

if [[ $(compgen -v | grep -v '^BASH_\|^_$') != "$variables_before" ]]; then
    echo "FAIL: the completion left variables behind:"
    diff <(echo "$variables_before") <(compgen -v | grep -v '^BASH_\|^_$')
    ((failures++))
fi
if [[ $(shopt -p; set +o) != "$options_before" ]]; then
    echo "FAIL: the completion changed shell options"
    ((failures++))
fi

# The program's own list of options against the completion's.
if [[ -n $program ]]; then
    help=$("$program" --help | grep -oE '(^|[][ ,|(])--?[a-z][a-z-]*' |
        sed -E 's/^[][ ,|(]//' | LC_ALL=C sort -u)
    offered=$(for command in '' ports download upload update inspect doctor; do
        completions "pelmora-cli $command -"
        echo "$got"
    done | LC_ALL=C sort -u)
    if [[ $help != "$offered" ]]; then
        echo "FAIL: pelmora-cli --help and the completion name other options:"
        diff <(echo "$help") <(echo "$offered")
        ((failures++))
    fi
fi

((failures == 0)) || exit 1
echo "completion: all lines complete as expected"
