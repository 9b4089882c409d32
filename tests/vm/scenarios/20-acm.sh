# cdc_acm: a device that is its own USB serial port, made by the kernel's
# ACM gadget function on dummy_hcd; its far end, /dev/ttyGS0, is served by
# pelmora-sim in the guest. The rate is what termios held: the far end is
# the kernel's, with no log of what it was told.
plug_acm
verdict "the ACM gadget comes up as $PORT on cdc_acm"
check_listing cdc_acm 1209:0001
check_download cdc_acm 57600
check_upload cdc_acm
check_update cdc_acm 375000
check_unplugs cdc_acm
unplug
