# Helpers for scenarios.sh, sourced by the guest's init (busybox ash).

PORT=/dev/ttyUSB0
LATENCY=/sys/bus/usb-serial/devices/ttyUSB0/latency_timer
# The download target; its folder holds nothing else, so a stray temporary
# file beside it shows.
BACKUP=/tmp/backup/model.dat
mkdir -p /tmp/backup

# host REQUEST...: one request to bed.py on the host, its answer in $reply.
host() {
    echo "@host $*"
    read -r reply
}
host_ok() {
    host "$@"
    [ "$reply" = ok ] || fault "host $1: $reply"
}

# fault TEXT notes a fault of the check under way; verdict NAME [MEASURED]
# reports the check as PASS (with what was measured), or as FAIL with its
# faults, and starts the next one.
why=
fault() { why="${why:+$why; }$1"; }
verdict() {
    if [ -z "$why" ]; then echo "PASS $1${2:+ ($2)}"; else echo "FAIL $1: $why"; fi
    why=
}

# sim [ARGS...]: a fresh pelmora-sim on the far end, holding N model data
# bytes with --model-size N. It paces the line like the TX.
sim() { host_ok sim "$@"; }
size_of() { wc -c <"$1" | tr -d ' '; }

# cli ARGS...: pelmora-cli -q ARGS; its status in $st, its messages in
# /tmp/err. A run that hangs is killed after 30 s (status 137), so the
# scenarios after it still run.
cli() {
    timeout -s KILL 30 pelmora-cli -q "$@" </dev/null 2>/tmp/err
    st=$?
}
status_is() {
    [ "$st" = 137 ] && fault "pelmora-cli killed after hanging for 30 s"
    [ "$st" = "$1" ] || fault "status $st, not $1 ($(tr '\n' ' ' </tmp/err))"
}

# running PID: the process exists and is no zombie.
running() {
    s=
    read -r _ _ s _ 2>/dev/null </proc/$1/stat
    [ -n "$s" ] && [ "$s" != Z ]
}

# cli_sampling ARGS...: cli in the background, with the rate ftdi_sio holds
# for the port read every 20 ms while pelmora-cli runs; $rates lists what was
# seen. The port is set to 9600 first, so an earlier run's rate can't pass.
cli_sampling() {
    rate $PORT 9600 >/dev/null || fault "can't set $PORT to 9600 bit/s"
    timeout -s KILL 30 pelmora-cli -q "$@" </dev/null 2>/tmp/err &
    pid=$! rates=
    while running $pid; do
        r=$(rate $PORT 2>&1)
        running $pid && rates="$rates $r"
        usleep 20000
    done
    wait $pid
    st=$?
}
# seen: the rates in the order seen, each once, and the number of samples.
seen() {
    echo "$(echo $rates | tr ' ' '\n' | uniq | tr '\n' ' ')in $(echo $rates | wc -w) samples"
}
# rate_seen RATE: RATE was among the rates seen, and the last one seen.
rate_seen() {
    case "$rates" in
        *" $1") ;;
        *) fault "rates seen during the run: $(seen)" ;;
    esac
}

# wait_port: up to 15 s for the adapter's port to appear.
wait_port() {
    i=0
    while [ ! -c $PORT ]; do
        [ $i -ge 150 ] && return 1
        usleep 100000
        i=$((i + 1))
    done
}

listed() { pelmora-cli ports 2>&1 | grep -qx "$1"; }

# What a finished run must not leave: a pelmora-cli process, a lock file.
no_leftovers() {
    pidof pelmora-cli >/dev/null && fault "pelmora-cli still running"
    [ -z "$(ls -A /run/lock)" ] || fault "left in /run/lock: $(ls -A /run/lock)"
}

# interrupted FRAME N ARGS...: pelmora-cli ARGS while the host pulls the
# cable once the sim has received N frames named FRAME. A run cut off must end
# as a communication failure (status 3) within 2 s of the port vanishing and
# leave nothing behind. A background loop notes from /proc/uptime when the
# port disappears.
interrupted() {
    frame=$1 n=$2
    shift 2
    host_ok unplug-after $frame $n
    rm -f /tmp/gone
    (while [ -e $PORT ]; do usleep 10000; done
     read -r t _ </proc/uptime; echo $t >/tmp/gone) </dev/null &
    watcher=$!
    cli "$@"
    read -r ended _ </proc/uptime
    i=0
    while [ ! -e /tmp/gone ] && [ $i -lt 50 ]; do usleep 100000; i=$((i + 1)); done
    if [ -e /tmp/gone ]; then
        after=$(awk -v gone="$(cat /tmp/gone)" -v ended=$ended \
                'BEGIN { printf "%.2f", ended - gone }')
        awk -v s=$after 'BEGIN { exit !(s > 2) }' && fault "pelmora-cli ended $after s after the unplug"
    else
        after=
        kill $watcher
        fault "the cable was not pulled"
    fi
    wait $watcher 2>/dev/null
    status_is 3
    # Whether a read or a write noticed first, the reason is the same.
    grep -q "$PORT: the line went away" /tmp/err ||
        fault "no \"the line went away\" in: $(cat /tmp/err)"
    no_leftovers
}

# replugged NAME: the cable back in, the port back, a download through it.
replugged() {
    host_ok replug
    wait_port || fault "no $PORT within 15 s of the replug"
    sim --model-size $(size_of /data/model.dat) --baud 57600
    cli download $PORT /tmp/again.dat
    status_is 0
    cmp -s /tmp/again.dat /data/model.dat || fault "the download differs from the sim's data"
    verdict "$1"
}
