# bash completion for pelmora-cli                          -*- shell-script -*-
#
# Installed as /usr/share/bash-completion/completions/pelmora-cli, where the
# bash-completion package loads it on first use; sourcing it by hand works as
# well, since it needs nothing from that package. Completes the command, each
# command's options, PORT from `pelmora-cli ports` (full and short names), and
# FILE, --backup and --trace as file names (S-record files first for update
# and inspect).
# Everything it sets is local; it changes no shell option.

# The words of the line up to the cursor, as the program will get them:
# COMP_WORDS breaks "--wait=5" and "a:b" apart at the characters of
# COMP_WORDBREAKS, so the pieces no blank separates are joined again. Fills
# the caller's `words` and sets its `tail`: the end of the last word that
# the shell replaces with a completion ("" after "--backup=", "b" in "a:b").
_pelmora_cli_split() {
    local line=${COMP_LINE:0:COMP_POINT} token='' i
    words=()
    for ((i = 0; i <= COMP_CWORD; i++)); do
        token=${COMP_WORDS[i]}
        if ((i == 0)) || [[ $line == [[:space:]]* ]]; then
            line=${line#"${line%%[![:space:]]*}"}
            words+=("")
        fi
        # The word under the cursor ends at the cursor.
        ((i == COMP_CWORD)) && token=${line:0:${#token}}
        words[${#words[@]} - 1]+=$token
        line=${line:${#token}}
    done
    tail=$token
    [[ -n $token && -z ${token//[=:]/} ]] && tail=
    return 0
}

# Sets the variable named $2 to $1 with the shell's quoting taken off (quotes
# and backslashes), as the program will see it.
_pelmora_cli_dequote() {
    local text=$1 plain='' quote='' c i
    for ((i = 0; i < ${#text}; i++)); do
        c=${text:i:1}
        if [[ $quote == "'" ]]; then
            [[ $c == "'" ]] && quote= || plain+=$c
        elif [[ $c == \\ ]]; then
            # Between double quotes only these few characters are escaped.
            [[ $quote == '"' && ${text:i+1:1} != [\$\`\"\\] ]] && plain+=$c
            ((i++))
            plain+=${text:i:1}
        elif [[ $c == '"' || ($c == "'" && -z $quote) ]]; then
            [[ $quote == '"' ]] && quote= || quote=$c
        else
            plain+=$c
        fi
    done
    printf -v "$2" %s "$plain"
}

# Adds to COMPREPLY each of the words after $1 that starts with $1, as it is:
# no word is expanded (port names come from outside).
_pelmora_cli_match() {
    local text=$1 candidate
    shift
    for candidate; do
        [[ -n $candidate && $candidate == "$text"* ]] && COMPREPLY+=("$candidate")
    done
    return 0
}

# The options of command $1 ("" before the command word) that start with $2,
# but for those the line already gives ($3, blank-separated): a group of
# aliases, or of options the program takes only one of, goes as a whole.
_pelmora_cli_options() {
    local command=$1 text=$2 given=" $3 " group option taken
    local -a groups=() members=()
    case $command in
        "") groups=("-q --quiet" "-h --help" "--version") ;;
        ports) groups=("-v --verbose --json" "-h --help") ;;
        download) groups=("--wait" "--trace" "-q --quiet" "-h --help") ;;
        upload) groups=("--verify" "--backup" "--wait" "--trace" "-q --quiet" "-h --help") ;;
        update) groups=("--backup" "--wait" "--trace" "-q --quiet" "-h --help") ;;
        inspect) groups=("-h --help") ;;
        doctor) groups=("--json" "-h --help") ;;
    esac
    for group in "${groups[@]}"; do
        taken=''
        read -ra members <<<"$group"
        for option in "${members[@]}"; do
            [[ $given == *" $option "* ]] && taken=1
        done
        [[ -n $taken ]] || _pelmora_cli_match "$text" "${members[@]}"
    done
}

# File and folder names that start with $2, each added to COMPREPLY after $3.
# With $1 "firmware" and an S-record file among them, only the S-record files
# and the folders.
_pelmora_cli_files() {
    local kind=$1 text=$2 lead=$3 name path found=''
    local -a names=() firmware=()
    compopt -o filenames 2>/dev/null
    mapfile -t names < <(compgen -f -- "$text")
    if [[ $kind == firmware ]]; then
        for name in "${names[@]}"; do
            path=$name
            [[ $path == \~/* ]] && path=$HOME/${path:2}
            if [[ -d $path ]]; then
                firmware+=("$name")
                continue
            fi
            case ${name,,} in
                *.mot | *.srec | *.s19 | *.s28 | *.s37)
                    firmware+=("$name")
                    found=1
                    ;;
            esac
        done
        [[ -n $found ]] && names=("${firmware[@]}")
    fi
    for name in "${names[@]}"; do
        COMPREPLY+=("$lead$name")
    done
    return 0
}

# The ports that program $1 lists and that start with $2, by their full
# names and by the short names pelmora-cli takes as well (the last part of
# each, as the window's list shows them: ttyUSB0 for /dev/ttyUSB0, sim1
# for a stand-in's registered port); when none does, the file names (a
# pseudo-terminal such as /dev/pts/3 is a port too).
_pelmora_cli_ports() {
    local program=$1 text=$2 ports port short
    local -a list=() names=()
    [[ $program == \~/* ]] && program=$HOME/${program:2}
    ports=$(command "$program" ports 2>/dev/null </dev/null)
    mapfile -t list <<<"$ports"
    for port in "${list[@]}"; do
        [[ -n $port ]] || continue
        names+=("$port")
        short=${port##*/}
        # A short name two ports share is offered once.
        [[ $short == "$port" || " ${names[*]} " == *" $short "* ]] || names+=("$short")
    done
    _pelmora_cli_match "$text" "${names[@]}"
    ((${#COMPREPLY[@]})) || _pelmora_cli_files all "$text" ""
}

_pelmora_cli() {
    local IFS=$' \t\n'
    local -a words=()
    local tail='' word cur prefix plainprefix arg command='' value_of='' given=''
    local i last positionals=0 options_ended=''
    COMPREPLY=()
    _pelmora_cli_split
    last=$((${#words[@]} - 1))
    word=${words[last]}

    # The command word and the number of positional arguments after it: an
    # option is no argument, nor is the value of --wait, --trace or --backup
    # given as the next word; after "--" everything is an argument.
    for ((i = 1; i < last; i++)); do
        arg=${words[i]}
        if [[ -n $value_of ]]; then
            value_of=
        elif [[ -z $options_ended && $arg == -- ]]; then
            options_ended=1
            # The program takes no command word after "--".
            [[ -z $command ]] && return 0
        elif [[ -z $options_ended && $arg == -?* ]]; then
            given+=" ${arg%%=*}"
            case $arg in --wait | --trace | --backup) value_of=$arg ;; esac
        elif [[ -z $command ]]; then
            _pelmora_cli_dequote "$arg" command
        else
            ((positionals++))
        fi
    done

    # The shell keeps what stands before `tail` ("--backup=", "a:"), so the
    # completions lose it too.
    prefix=${word:0:${#word}-${#tail}}
    _pelmora_cli_dequote "$prefix" plainprefix
    _pelmora_cli_dequote "$word" cur

    if [[ -n $value_of ]]; then
        [[ $value_of == --wait ]] || _pelmora_cli_files all "$cur" ""
    elif [[ -z $options_ended && $cur == --*=* ]]; then
        case ${cur%%=*} in
            --trace | --backup) _pelmora_cli_files all "${cur#*=}" "${cur%%=*}=" ;;
        esac
    elif [[ -z $options_ended && $cur == -* ]]; then
        _pelmora_cli_options "$command" "$cur" "$given"
    elif [[ -z $command ]]; then
        _pelmora_cli_match "$cur" ports download upload update inspect doctor
    else
        case $command:$positionals in
            download:0 | upload:0 | update:0 | doctor:0) _pelmora_cli_ports "$1" "$cur" ;;
            download:1 | upload:1) _pelmora_cli_files all "$cur" "" ;;
            update:1 | inspect:0) _pelmora_cli_files firmware "$cur" "" ;;
            # Nothing more to name: what is left is the options.
            *) [[ -n $cur ]] || _pelmora_cli_options "$command" "" "$given" ;;
        esac
    fi

    if [[ -n $plainprefix ]]; then
        for i in "${!COMPREPLY[@]}"; do
            COMPREPLY[i]=${COMPREPLY[i]#"$plainprefix"}
        done
    fi
    return 0
}

complete -F _pelmora_cli pelmora-cli
