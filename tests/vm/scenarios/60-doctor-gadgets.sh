# pelmora-cli doctor on the gadgets: a CH340 on ch341, then taken from it
# with and without a process named brltty, a CP2102 that can't make the
# update's rate, and ModemManager beside cdc_acm's ttyACM0. With a port
# named, doctor opens it and asks for the rates, yet the sim on the far end
# must receive nothing; and on the chips DTR and RTS go down before any rate
# is asked for, as they do in a transfer's open: a check of the port must
# not hold the lines up any longer than a transfer would. One plug per
# gadget serves all its checks.

# pretend NAME: a process the kernel calls NAME (a script's name is its
# comm), its pid in $pretender.
pretend() {
    printf '#!/bin/sh\nexec 0</dev/null\nwhile :; do usleep 100000; done\n' >/tmp/$1
    chmod +x /tmp/$1
    /tmp/$1 &
    pretender=$!
    usleep 200000
}
stop_pretending() {
    kill $pretender
    wait $pretender 2>/dev/null
}

# nothing_received: the sim's trace is empty once the line has been idle
# long enough for the sim to give up an unfinished frame (50 ms) and trace
# its bytes as junk.
nothing_received() {
    usleep 200000
    [ -s $SIM_DIR/trace ] && fault "the sim received: $(head -c 200 $SIM_DIR/trace)"
}

# -- a CH340 on ch341 with its port named, free (nothing else has it open
# or locked) so the open test runs
plug_chip ch341
chip_mark
doctor_as "" $PORT
says "ok    rate  $PORT: its driver makes 57600 and 375000 bit/s"
check_lines_first "doctor on a CH340"

# -- the same CH340 with its interface taken from ch341 as brltty's claim
# takes it: named with brltty's fix while a process of that name runs, as
# having no driver once none does
interface=
for link in /sys/bus/usb/drivers/ch341/*:*; do
    [ -e "$link" ] && interface=${link##*/}
done
if [ -z "$interface" ]; then
    fault "no interface bound to ch341"
    verdict "doctor names brltty for a CH340 left without its port"
else
    echo "$interface" >/sys/bus/usb/drivers/ch341/unbind
    label="USB 1a86:7523 (CH340) at ${interface%:*}"
    pretend brltty
    doctor_as ""
    [ "$st" = 1 ] || fault "status $st, not 1"
    says "fail  brltty  $label: $label has no port: brltty took it from its driver"
    says "fix: sudo apt remove brltty"
    verdict "doctor names brltty for a CH340 left without its port" "$label"
    stop_pretending
    doctor_as ""
    [ "$st" = 1 ] || fault "status $st, not 1"
    says "fail  driver  $label: $label looks like a serial adapter, but no driver is bound"
    says "fix: load its driver: sudo modprobe ch341, then replug the adapter"
    grep -q brltty /tmp/doctor && fault "brltty named: $(tr '\n' ' ' </tmp/doctor)"
    verdict "doctor says no driver is bound to the CH340 when there is no brltty"
fi

# -- a CP2102 with its port named: cp210x makes 460800 of 375000; the port's
# rate is as it was afterwards, and nothing reached the sim
plug_chip cp2102
sim --baud 375000
rate $PORT 9600 >/dev/null || fault "can't set $PORT to 9600 bit/s"
chip_mark
doctor_as "" $PORT
[ "$st" = 2 ] || fault "status $st, not 2"
says "fail  rate  $PORT: this cable can't run the firmware update (375000 bit/s; its driver offers 460800)"
says "ok    rate  $PORT: its driver makes 57600 bit/s"
verdict "doctor on a CP2102: it can't run the update's rate" "its driver offers 460800"
[ "$(rate $PORT 2>&1)" = 9600 ] || fault "$PORT at $(rate $PORT 2>&1) bit/s after doctor, not 9600"
nothing_received
verdict "doctor on a CP2102 sends nothing and leaves its rate as it was"
check_lines_first "doctor on a CP2102"
sim_stop

# -- ModemManager beside the ACM gadget's ttyACM0: the finding with the udev
# rule for its IDs, and once that rule is in place, ok
plug_acm
sim --model-size 64 --baud 57600
pretend ModemManager
doctor_as "" $PORT
[ "$st" = 1 ] || fault "status $st, not 1"
says "warn  modemmanager  $PORT: ModemManager runs: it sends AT commands to a new ttyACM port"
rule='ATTRS{idVendor}=="1209", ATTRS{idProduct}=="0001", ENV{ID_MM_DEVICE_IGNORE}="1"'
says "fix: keep it off this device: echo '$rule' | sudo tee /etc/udev/rules.d/70-pelmora-no-modem.rules"
nothing_received
verdict "doctor warns of ModemManager on $PORT with the udev rule for 1209:0001, sending nothing"
# The rule as the fix shows it, pasted.
mkdir -p /etc/udev/rules.d
sed -n "s/^ *fix: keep it off this device: echo '\(.*\)' | sudo tee .*/\1/p" /tmp/doctor \
    >/etc/udev/rules.d/70-pelmora-no-modem.rules
doctor_as "" $PORT
[ "$st" = 0 ] || fault "status $st, not 0"
says "ok    modemmanager  $PORT: ModemManager runs, and a udev rule keeps it off this device"
verdict "doctor finds the pasted udev rule keeping ModemManager off $PORT"
rm -rf /etc/udev
stop_pretending
sim_stop
unplug
