# pelmora-cli doctor on the real ftdi_sio port, after the FT232's own checks:
# the group findings for a guest user outside the port's group and one in
# the group file but not in the login, each kind of holder, the latency
# timer, and the adapter left without its driver with and without a process
# named brltty.

sim --model-size 64 --baud 57600
echo 16 >$LATENCY

# -- a free port as root: nothing blocks, the latency request takes, and the
# timer is back at 16 afterwards
doctor_as "" $PORT
[ "$st" = 0 ] || fault "status $st"
says "ok    rate  $PORT: its driver makes 57600 and 375000 bit/s"
says "ok    latency  $PORT: the adapter passes received bytes on within 1 ms"
[ "$(cat $LATENCY)" = 16 ] || fault "latency timer $(cat $LATENCY) after doctor, not 16"
verdict "doctor on a free ftdi_sio port: all ok, the latency request takes and is undone"

# -- a guest user outside the port's group, then one added to it in the
# group file after the login began
mkdir -p /etc
echo 'root:x:0:0:root:/root:/bin/sh' >/etc/passwd
echo 'bob:x:1000:1000:bob:/tmp:/bin/sh' >>/etc/passwd
printf 'root:x:0:\ndialout:x:20:\nbob:x:1000:\n' >/etc/group
chown 0:20 $PORT
chmod 0660 $PORT
doctor_as bob $PORT
[ "$st" = 2 ] || fault "status $st, not 2"
says "fail  access  $PORT: root:dialout 0660: you are not in the group dialout"
says "fix: sudo usermod -aG dialout bob, then log out and in again"
verdict "doctor as a user outside the port's group names the group and the usermod line"

rm -f /tmp/go
su -s /bin/sh bob -c "while [ ! -e /tmp/go ]; do usleep 10000; done; pelmora-cli doctor $PORT" \
    </dev/null >/tmp/doctor 2>&1 &
login=$!
usleep 200000
printf 'root:x:0:\ndialout:x:20:bob\nbob:x:1000:\n' >/etc/group
touch /tmp/go
wait $login
st=$?
[ "$st" = 2 ] || fault "status $st, not 2"
says "you were added to dialout, but this login began before that"
says "log out and in again"
doctor_as bob $PORT
[ "$st" = 0 ] || fault "a new login in the group: status $st ($(tr '\n' ' ' </tmp/doctor))"
verdict "doctor as a user added to the group but not logged in again says so"
chmod 0600 $PORT
chown 0:0 $PORT

# -- holders: a live process's lock file, an flock, a plain open
sleep 100 </dev/null &
owner=$!
printf '%10d\n' $owner >/run/lock/LCK..ttyUSB0
doctor_as "" $PORT
[ "$st" = 2 ] || fault "status $st, not 2"
says "process $owner (sleep) holds it through the lock file /run/lock/LCK..ttyUSB0"
kill $owner
wait $owner 2>/dev/null
rm -f /run/lock/LCK..ttyUSB0
verdict "doctor names a lock file's live process"

rm -f /tmp/locked
# The descriptor stays with the shell that becomes sleep, so killing it
# lets go of the port (the flock utility's own child would outlive it).
sh -c "exec 9<$PORT; flock -x 9 && touch /tmp/locked && exec sleep 100" </dev/null &
holder=$!
i=0
while [ ! -e /tmp/locked ] && [ $i -lt 500 ]; do usleep 10000; i=$((i + 1)); done
doctor_as "" $PORT
[ "$st" = 2 ] || fault "status $st, not 2"
says "holds an flock on it"
kill $holder
wait $holder 2>/dev/null
verdict "doctor names an flock's process"

sh -c "exec 9<>$PORT; exec sleep 100" </dev/null &
holder=$!
usleep 200000
doctor_as "" $PORT
[ "$st" = 2 ] || fault "status $st, not 2"
says "process $holder (sleep) has it open"
kill $holder
wait $holder 2>/dev/null
verdict "doctor names a process that has the port open"

# -- the adapter's interface taken from ftdi_sio, as brltty's claim leaves
# it: with a process named brltty running, and without
interface=
for link in /sys/bus/usb/drivers/ftdi_sio/*:*; do
    [ -e "$link" ] && interface=${link##*/}
done
if [ -z "$interface" ]; then
    fault "no interface bound to ftdi_sio"
else
    echo "$interface" >/sys/bus/usb/drivers/ftdi_sio/unbind
    printf '#!/bin/sh\nexec 0</dev/null\nwhile :; do usleep 100000; done\n' >/tmp/brltty
    chmod +x /tmp/brltty
    /tmp/brltty &
    brltty=$!
    usleep 200000
    doctor_as ""
    says "fail  brltty  USB 0403:6001 (FT232R) at ${interface%:*}: USB 0403:6001 (FT232R) at ${interface%:*} has no port: brltty took it from its driver"
    says "fix: sudo apt remove brltty"
    verdict "doctor names brltty for the adapter left without its port"
    kill $brltty
    wait $brltty 2>/dev/null
    doctor_as ""
    says "looks like a serial adapter, but no driver is bound"
    says "sudo modprobe ftdi_sio"
    verdict "doctor says no driver is bound when there is no brltty"
    echo "$interface" >/sys/bus/usb/drivers/ftdi_sio/bind
    wait_port || fault "no $PORT after binding ftdi_sio again"
fi
verdict "the adapter back on ftdi_sio"
