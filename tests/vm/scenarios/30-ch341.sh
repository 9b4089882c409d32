# ch341: tests/vm/chip.c as a CH340, the commonest cable's chip. Its
# divisor makes 57692 bit/s of 57600 (within the 2 % a UART takes) and
# 375000 exactly.
plug_chip ch341
verdict "the CH340 gadget comes up as $PORT on ch341"
check_listing ch341 1a86:7523
check_download ch341 57692
check_lines_first ch341
check_upload ch341
check_update ch341 375000
check_unplugs ch341

# A chip that refuses the 375000 bit/s divisor: ch341 puts the rate it had
# back, and the run ends before anything is sent.
echo "40 9a 1312 f083" >$CHIP_STALL
rate $PORT 9600 >/dev/null
check_refused ch341 "its driver kept 9600"
rm -f $CHIP_STALL
unplug
