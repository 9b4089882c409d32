# QEMU's emulated FTDI FT232 on ftdi_sio, against pelmora-sim on the host.
# Each check prints a PASS or FAIL line; bed.py collects them. The FT232 is
# pulled after doctor's checks on it (19-ftdi-out.sh), leaving /dev/ttyUSB0 to the gadgets.

wait_port || fault "no $PORT within 15 s of loading ftdi_sio"
verdict "the FT232 comes up as $PORT on ftdi_sio"

# -- the port list: the adapter and the one real UART, none of the
# placeholders the 8250 driver registers (ttyS1-3, on the platform bus)
list=$(pelmora-cli ports 2>&1)
echo "$list" | grep -qx $PORT || fault "$PORT missing from: $(echo $list)"
echo "$list" | grep -qx /dev/ttyS0 || fault "/dev/ttyS0 missing from: $(echo $list)"
verdict "ports lists the adapter and the real UART"
for n in 1 2 3; do
    echo "$list" | grep -qx /dev/ttyS$n && fault "placeholder /dev/ttyS$n listed"
done
verdict "ports lists no placeholder UARTs"

# -- each port's hardware: the adapter by the IDs ftdi_sio's USB device has,
# the UART as the machine's own; udev makes the stable by-id names, so they
# show only where the guest has them (this one has no udev)
verbose=$(pelmora-cli ports -v 2>&1)
json=$(pelmora-cli ports --json 2>&1)
adapter=$(echo "$verbose" | grep "^$PORT  ")
entry=$(echo "$json" | grep "\"path\": \"$PORT\"")
case "$adapter" in
    "$PORT  USB 0403:6001"*) ;;
    *) fault "no \"$PORT  USB 0403:6001\" in: $(echo $verbose)" ;;
esac
echo "$verbose" | grep -qx "/dev/ttyS0  on-board" || fault "no \"/dev/ttyS0  on-board\" in: $(echo $verbose)"
echo "$entry" | grep -q '"kind": "usb", "vid": "0403", "pid": "6001"' ||
    fault "--json for $PORT: $entry"
by_id=
for link in /dev/serial/by-id/*; do
    [ -e "$link" ] && [ "$(readlink -f "$link")" = $PORT ] && by_id=$link
done
if [ -n "$by_id" ]; then
    case "$adapter" in
        *"  $by_id") ;;
        *) fault "$by_id missing from: $adapter" ;;
    esac
    echo "$entry" | grep -q "\"by_id\": \"$by_id\"" || fault "--json for $PORT: $entry"
else
    echo "$entry" | grep -q '"by_id": null' || fault "no udev, yet --json for $PORT: $entry"
fi
verdict "ports -v and --json show the adapter's USB IDs and its by-id name or none" "$adapter"

# -- a download at 57600 bit/s; ftdi_sio's latency timer as it was
sim --model-size $(size_of /data/model.dat) --baud 57600
# A real FT232 starts at 16 ms; QEMU's reports 0 until it is set.
echo 16 >$LATENCY
latency=$(cat $LATENCY)
cli_sampling download $PORT $BACKUP
status_is 0
cmp -s $BACKUP /data/model.dat || fault "the backup differs from the sim's model data"
verdict "download through ftdi_sio is byte-exact"
rate_seen 57600
verdict "ftdi_sio runs the model data at 57600 bit/s" "$(seen)"
[ "$(cat $LATENCY)" = "$latency" ] || fault "latency timer $latency before the run, $(cat $LATENCY) after"
verdict "the latency timer is back at its value after a run"

# -- an upload, and a software update at 375000 bit/s
check_upload ftdi_sio
check_update ftdi_sio 375000

# -- ports held by others: an flock, a live process's UUCP lock file; a stale
# lock file is no hold. pelmora's own lock goes with its run.
sim --model-size 64 --baud 57600
rm -f /tmp/locked
sh -c "exec 9<$PORT; flock -x 9 && touch /tmp/locked && exec sleep 100" </dev/null &
holder=$!
i=0
while [ ! -e /tmp/locked ] && [ $i -lt 500 ]; do usleep 10000; i=$((i + 1)); done
[ -e /tmp/locked ] || fault "flock could not take $PORT"
cli download $PORT /tmp/held.dat
status_is 2
kill $holder
wait $holder 2>/dev/null
no_leftovers
verdict "a port held with flock is refused as a port error"

sleep 100 </dev/null &
owner=$!
printf '%10d\n' $owner >/run/lock/LCK..ttyUSB0
cp /run/lock/LCK..ttyUSB0 /tmp/lock-file
cli download $PORT /tmp/held.dat
status_is 2
grep -q "in use by process $owner" /tmp/err || fault "no \"in use by process $owner\" in: $(cat /tmp/err)"
cmp -s /run/lock/LCK..ttyUSB0 /tmp/lock-file || fault "the owner's lock file was changed or removed"
kill $owner
wait $owner 2>/dev/null
rm -f /run/lock/LCK..ttyUSB0
verdict "a port locked by a live process's lock file is refused as a port error"

sh -c : &
dead=$!
wait $dead
printf '%10d\n' $dead >/run/lock/LCK..ttyUSB0
cp /run/lock/LCK..ttyUSB0 /tmp/lock-file
cli download $PORT /tmp/held.dat
status_is 0
# Taken over and removed, or left alone: either way nothing of pelmora's.
[ -z "$(ls -A /run/lock)" ] || cmp -s /run/lock/LCK..ttyUSB0 /tmp/lock-file ||
    fault "/run/lock after the run: $(ls -A /run/lock)"
rm -f /run/lock/LCK..ttyUSB0
verdict "a stale lock file (no such process) is ignored"

cli download $PORT /tmp/held.dat
status_is 0
no_leftovers
verdict "a run leaves no lock file behind"

# -- the cable pulled during each operation, and plugged back in
sim --model-size $(size_of /data/long.dat) --baud 57600
cp $BACKUP /tmp/before.dat
interrupted MODEL_READ 200 download $PORT $BACKUP
cmp -s $BACKUP /tmp/before.dat || fault "the earlier backup changed"
[ "$(ls -A /tmp/backup)" = model.dat ] || fault "beside the backup: $(ls -A /tmp/backup)"
verdict "unplugged during a download: status 3 within 2 s, the line went away, the earlier backup intact" "ended ${after} s after the unplug"
listed $PORT && fault "$PORT still listed"
verdict "ports drops the unplugged adapter"
replugged "replugged after a download: a new run succeeds"

sim --model-size $(size_of /data/long.dat) --baud 57600
interrupted MODEL_WRITE 200 upload $PORT /data/long.dat
verdict "unplugged during an upload: status 3 within 2 s, the line went away" "ended ${after} s after the unplug"
replugged "replugged after an upload: a new run succeeds"

sim --baud 375000
interrupted UPDATE_WRITE 150 update $PORT /data/fw.mot
verdict "unplugged during an update: status 3 within 2 s, the line went away" "ended ${after} s after the unplug"
replugged "replugged after an update: a new run succeeds"

