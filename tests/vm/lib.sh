# Helpers for the scenario files (scenarios/*.sh), sourced by the guest's
# init (busybox ash) before them.

# The port under test, and where its far end is served: "host" while it is
# QEMU's FT232 (bed.py runs the sim on a host pty), "guest" while it is a
# gadget on dummy_hcd (plug_acm, plug_chip), whose sim runs here on $FAR_PORT.
PORT=/dev/ttyUSB0
FAR=host
FAR_PORT=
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
SIM_DIR=/tmp/sim
SIM_PID=
sim() {
    if [ $FAR = host ]; then
        host_ok sim "$@"
        return
    fi
    sim_stop
    mkdir -p $SIM_DIR
    rm -f $SIM_DIR/trace $SIM_DIR/upload $SIM_DIR/image $SIM_DIR/out
    echo "\$ pelmora-sim --port $FAR_PORT $*" >>$SIM_DIR/log
    pelmora-sim --port $FAR_PORT --trace $SIM_DIR/trace --save-upload $SIM_DIR/upload \
        --save-image $SIM_DIR/image "$@" </dev/null >$SIM_DIR/out 2>>$SIM_DIR/log &
    SIM_PID=$!
    # Its first line, the port's name, says it is serving.
    i=0
    while [ ! -s $SIM_DIR/out ] && [ $i -lt 500 ]; do
        running $SIM_PID || break
        usleep 10000
        i=$((i + 1))
    done
    [ -s $SIM_DIR/out ] || fault "pelmora-sim did not start on $FAR_PORT: $(tail -n 3 $SIM_DIR/log)"
}
sim_stop() {
    [ -n "$SIM_PID" ] || return 0
    kill $SIM_PID 2>/dev/null
    wait $SIM_PID 2>/dev/null
    SIM_PID=
}
size_of() { wc -c <"$1" | tr -d ' '; }

# same_upload NAME: "same" in $reply when the upload the sim saved equals
# /data/NAME, else what differs; same_image: the same for the image.
same_upload() {
    if [ $FAR = host ]; then host same-upload "$1"; else same_file $SIM_DIR/upload /data/$1; fi
}
same_image() {
    if [ $FAR = host ]; then host same-image; else same_file $SIM_DIR/image /data/fw.bin; fi
}
same_file() {
    if [ ! -e "$1" ]; then
        reply="the sim saved nothing"
    elif cmp -s "$1" "$2"; then
        reply=same
    else
        reply="differs: $(cmp "$1" "$2" 2>&1 | head -n 1), $(size_of "$1") bytes saved, $(size_of "$2") expected"
    fi
}

# unplug_after FRAME N: the cable pulled once the sim has received N frames
# named FRAME (as its trace names them); replug: plugged back in.
unplug_after() {
    if [ $FAR = host ]; then
        host_ok unplug-after "$1" "$2"
        return
    fi
    (while [ "$(grep -c "^$1 " $SIM_DIR/trace 2>/dev/null)" -lt "$2" ]; do
         running $SIM_PID || exit
         usleep 5000
     done
     unplug) </dev/null >/dev/null 2>&1 &
}
replug() {
    if [ $FAR = host ]; then host_ok replug; else plug_again; fi
}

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

# interrupted FRAME N ARGS...: pelmora-cli ARGS while the cable is pulled
# once the sim has received N frames named FRAME. A run cut off must end as a
# communication failure (status 3) within $WITHIN s of the port vanishing and
# leave nothing behind. A background loop notes from /proc/uptime when the
# port disappears.
WITHIN=2
interrupted() {
    frame=$1 n=$2
    shift 2
    unplug_after $frame $n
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
        awk -v s=$after -v limit=$WITHIN 'BEGIN { exit !(s > limit) }' &&
            fault "pelmora-cli ended $after s after the unplug"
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

# replugged NAME [SIZE]: the cable back in, the port back, a download of
# SIZE bytes (model.dat's) through it. The sim's model data of a size is the
# start of a larger one's.
replugged() {
    replug
    wait_port || fault "no $PORT within 15 s of the replug"
    size=${2:-$(size_of /data/model.dat)}
    head -c $size /data/model.dat >/tmp/expected.dat
    sim --model-size $size --baud 57600
    cli download $PORT /tmp/again.dat
    status_is 0
    cmp -s /tmp/again.dat /tmp/expected.dat || fault "the download differs from the sim's data"
    verdict "$1"
}

# doctor_as USER ARGS...: pelmora-cli doctor ARGS as USER (root when empty);
# its output in /tmp/doctor, its status in $st.
doctor_as() {
    user=$1
    shift
    if [ -z "$user" ]; then
        timeout -s KILL 30 pelmora-cli doctor "$@" </dev/null >/tmp/doctor 2>&1
    else
        timeout -s KILL 30 su -s /bin/sh "$user" -c "pelmora-cli doctor $*" </dev/null >/tmp/doctor 2>&1
    fi
    st=$?
}
# says TEXT: TEXT is in that output.
says() {
    grep -qF -- "$1" /tmp/doctor || fault "no \"$1\" in: $(tr '\n' ' ' </tmp/doctor)"
}

# -- gadgets: USB devices made inside the guest on dummy_hcd, whose host
# side binds the real drivers. One gadget is plugged in at a time; plugging
# another in first pulls the one before (a re-enumeration, no new boot).
# A scenario file of its own needs no more than, say:
#
#     plug_chip cp2102                 # $PORT is its /dev/ttyUSBn
#     echo "41 1e 0000 0000" >$CHIP_STALL   # refuse SET_BAUDRATE from now on
#     sim --baud 375000; cli update $PORT /data/fw.mot; status_is 2
#     rm -f $CHIP_STALL; unplug
GADGET=/sys/kernel/config/usb_gadget/bed
FFS=/dev/ffs-chip
# The chip program's log (tests/vm/chip.c says what its lines mean), and the
# requests it refuses while this file lists them ("RT REQ VALUE INDEX", hex).
CHIP_LOG=/tmp/chip.log
CHIP_STALL=/tmp/chip-stall
CHIP_PID=
PLUGGED=  # acm, or the chip's kind

gadget_init() {
    [ -d $GADGET ] && return
    mount -t configfs none /sys/kernel/config
    mkdir -p $GADGET/strings/0x409 $GADGET/configs/c.1 \
        $GADGET/functions/acm.usb0 $GADGET/functions/ffs.chip $FFS
    echo pelmora-bed >$GADGET/strings/0x409/manufacturer
    echo BED0001 >$GADGET/strings/0x409/serialnumber
    mount -t functionfs chip $FFS
}

# gadget_as VID PID BCD PRODUCT FUNCTION: the unplugged gadget's identity and
# its one function.
gadget_as() {
    gadget_init
    echo 0x$1 >$GADGET/idVendor
    echo 0x$2 >$GADGET/idProduct
    echo 0x$3 >$GADGET/bcdDevice
    echo "$4" >$GADGET/strings/0x409/product
    rm -f $GADGET/configs/c.1/acm.usb0 $GADGET/configs/c.1/ffs.chip
    ln -s $GADGET/functions/$5 $GADGET/configs/c.1/
}

# plug_acm: a device that is its own serial port: the kernel's ACM function
# on cdc_acm's /dev/ttyACM0, its far end /dev/ttyGS0.
plug_acm() {
    unplug
    gadget_as 1209 0001 0100 "acm gadget" acm.usb0
    PLUGGED=acm PORT=/dev/ttyACM0 FAR=guest FAR_PORT=/dev/ttyGS0
    plug_again
}

# plug_chip KIND: the chip program as KIND (ch341, cp2102, cp2104, pl2303)
# with that chip's IDs, on /dev/ttyUSB0; its far end a pty.
plug_chip() {
    unplug
    case $1 in
        ch341) gadget_as 1a86 7523 0264 "ch341 gadget" ffs.chip ;;
        cp2102 | cp2104) gadget_as 10c4 ea60 0100 "$1 gadget" ffs.chip ;;
        # bcdDevice 0x0300 with the status read answered: a PL2303 type TA
        pl2303) gadget_as 067b 2303 0300 "pl2303 gadget" ffs.chip ;;
        *) fault "no chip $1" ;;
    esac
    PLUGGED=$1 PORT=/dev/ttyUSB0 FAR=guest FAR_PORT=/tmp/chip-tx
    plug_again
}

# plug_again: the gadget plugged in last, in again; the port is waited for.
plug_again() {
    if [ $PLUGGED != acm ]; then
        # A chip program ends when its gadget is unplugged; the next one
        # can open ep0 only once it has.
        chip_gone
        rm -f $FAR_PORT
        echo "== chip $PLUGGED" >>$CHIP_LOG
        chip $PLUGGED $FFS $FAR_PORT $CHIP_STALL </dev/null >>$CHIP_LOG 2>&1 &
        CHIP_PID=$!
        # Its descriptors are written once the pty's link is there.
        i=0
        while [ ! -e $FAR_PORT ] && [ $i -lt 500 ]; do usleep 10000; i=$((i + 1)); done
    fi
    ls /sys/class/udc >$GADGET/UDC || fault "could not plug in the $PLUGGED gadget"
    # The port is the first of its kind on dummy_hcd, whatever else is in.
    i=0
    while [ -z "$(gadget_port)" ] && [ $i -lt 150 ]; do usleep 100000; i=$((i + 1)); done
    [ -n "$(gadget_port)" ] || fault "no port within 15 s of plugging in the $PLUGGED gadget"
    PORT=$(gadget_port)
}
gadget_port() {
    for t in /sys/class/tty/ttyUSB* /sys/class/tty/ttyACM*; do
        case "$(readlink -f $t/device)" in
            */dummy_hcd*) echo /dev/${t##*/} && return ;;
        esac
    done
}

# unplug: the gadget's cable pulled (a USB disconnect), if one is in.
unplug() {
    [ -d $GADGET ] && [ -n "$(cat $GADGET/UDC)" ] || return 0
    echo "" >$GADGET/UDC
}

chip_gone() {
    i=0
    while [ -n "$CHIP_PID" ] && running $CHIP_PID && [ $i -lt 200 ]; do usleep 10000; i=$((i + 1)); done
    [ -n "$CHIP_PID" ] && running $CHIP_PID && kill -9 $CHIP_PID
    CHIP_PID=
}

# chip_mark, then chip_since: the chip's log lines from the mark on.
chip_mark() { CHIP_MARK=$(wc -l <$CHIP_LOG); }
chip_since() { tail -n +$((CHIP_MARK + 1)) $CHIP_LOG; }

# measured ARGS...: cli ARGS, with the rates the port was given in $rates:
# those the chip was programmed with (from its log), or for the FT232 and
# cdc_acm, whose far ends keep no log, what termios held (cli_sampling). The
# port is set to 9600 first, so an earlier run's rate can't pass.
measured() {
    if [ "${PLUGGED:-acm}" = acm ]; then
        cli_sampling "$@"
        how="termios: $(seen)"
        return
    fi
    rate $PORT 9600 >/dev/null || fault "can't set $PORT to 9600 bit/s"
    chip_mark
    cli "$@"
    rates=" $(chip_since | awk '/^rate / { printf "%s ", $2 }')"
    rates=${rates% }
    how="programmed:$(echo $rates | tr ' ' '\n' | uniq | sed 's/^/ /' | tr -d '\n')"
}

# -- the checks each driver gets; DRIVER names it in the verdicts.

# check_listing DRIVER VID:PID: ports -v and --json show the gadget.
check_listing() {
    product=$(cat $GADGET/strings/0x409/product)
    verbose=$(pelmora-cli ports -v 2>&1)
    entry=$(pelmora-cli ports --json 2>&1 | grep "\"path\": \"$PORT\"")
    line=$(echo "$verbose" | grep "^$PORT  ")
    [ "$line" = "$PORT  USB $2  pelmora-bed  $product  serial BED0001" ] ||
        fault "$PORT in ports -v: $(echo $verbose)"
    for field in "\"vid\": \"${2%:*}\", \"pid\": \"${2#*:}\"" '"manufacturer": "pelmora-bed"' \
                 "\"product\": \"$product\"" '"serial": "BED0001"'; do
        echo "$entry" | grep -qF "$field" || fault "no $field in --json: $entry"
    done
    verdict "$1: ports -v and --json show the gadget's IDs and strings" "$line"
}

# check_download DRIVER RATE, check_upload DRIVER, check_update DRIVER RATE:
# each transfer byte-exact against the sim, at the rate the chip was given.
check_download() {
    sim --model-size $(size_of /data/model.dat) --baud 57600
    measured download $PORT $BACKUP
    status_is 0
    cmp -s $BACKUP /data/model.dat || fault "the backup differs from the sim's model data"
    verdict "$1: download is byte-exact"
    rate_seen $2
    verdict "$1: the model data runs at $2 bit/s" "$how"
}
check_upload() {
    sim --model-size $(size_of /data/upload.dat) --baud 57600
    cli upload $PORT /data/upload.dat
    status_is 0
    same_upload upload.dat
    [ "$reply" = same ] || fault "the sim's upload: $reply"
    verdict "$1: upload arrives byte-exact"
}
check_update() {
    sim --baud 375000
    measured update $PORT /data/fw.mot
    status_is 0
    same_image
    [ "$reply" = same ] || fault "the sim's image: $reply"
    verdict "$1: update arrives byte-exact"
    rate_seen $2
    verdict "$1: the update runs at $2 bit/s" "$how"
}

# check_lines_first NAME: in the chip's log since chip_mark (a measured run,
# or one of doctor's), the first setting after the open raised DTR and RTS is
# dropping them again, and a rate is asked for after that: a run that set no
# rate would pass on the close's own drop alone. NAME heads the verdict.
check_lines_first() {
    settings=$(chip_since | grep -E '^(rate|frame|lines) ')
    next=$(echo "$settings" | awk '{
        if (up) { print; exit }
        if (/^lines / && $0 != "lines none") up = 1 }')
    if [ -z "$next" ]; then
        fault "the chip's log shows no setting after an open that raised DTR and RTS: $(echo "$settings" | tr '\n' ';')"
    elif [ "$next" != "lines none" ]; then
        fault "after the open raised DTR and RTS the next setting was \"$next\": $(echo "$settings" | tr '\n' ';')"
    elif ! echo "$settings" | awk '/^lines / && $0 != "lines none" { up = 1; next }
            up && $0 == "lines none" { dropped = 1; next }
            dropped && /^rate / { found = 1 } END { exit !found }'; then
        fault "no rate asked for after DTR and RTS were dropped: $(echo "$settings" | tr '\n' ';')"
    fi
    verdict "$1: DTR and RTS dropped before any other setting"
}

# check_unplugs DRIVER: the cable pulled during each operation, then a
# download after the replug.
check_unplugs() {
    WITHIN=1
    sim --model-size $(size_of /data/long.dat) --baud 57600
    interrupted MODEL_READ 20 download $PORT /tmp/cut.dat
    verdict "$1: unplugged during a download: status 3 within 1 s, the line went away" "ended ${after} s after the unplug"
    replugged "$1: replugged after a download: a new run succeeds" 256
    sim --model-size $(size_of /data/long.dat) --baud 57600
    interrupted MODEL_WRITE 20 upload $PORT /data/long.dat
    verdict "$1: unplugged during an upload: status 3 within 1 s, the line went away" "ended ${after} s after the unplug"
    replugged "$1: replugged after an upload: a new run succeeds" 256
    sim --baud 375000
    interrupted UPDATE_WRITE 20 update $PORT /data/fw.mot
    verdict "$1: unplugged during an update: status 3 within 1 s, the line went away" "ended ${after} s after the unplug"
    replugged "$1: replugged after an update: a new run succeeds" 256
}

# check_refused DRIVER WHAT: an update the adapter can't run at 375000 bit/s
# ends as a port error that says so, WHAT being what the driver did ("its
# driver offers 460800"), in the message and the trace; nothing reaches the
# sim.
check_refused() {
    sim --baud 375000
    cli update --trace /tmp/refused.trace $PORT /data/fw.mot
    status_is 2
    reason="$PORT: the adapter can't run at 375000 bit/s ($2)"
    grep -qxF "com port open error! $reason" /tmp/err || fault "not \"$reason\" but: $(cat /tmp/err)"
    grep -qF "failed: $reason" /tmp/refused.trace ||
        fault "the trace: $(tr '\n' ';' </tmp/refused.trace)"
    [ -s $SIM_DIR/trace ] && fault "the sim received: $(head -c 200 $SIM_DIR/trace)"
    no_leftovers
    verdict "$1: an update it can't run is refused as a port error that says so" "$reason"
}
