# cp210x: tests/vm/chip.c as a CP2102 and as a CP2104. Their driver programs
# the rate it computes for the part and reports it back: a CP2102 runs the
# model data at 57600 but makes 460800 of 375000, so it can't run the
# update; a CP2104 runs both.
plug_chip cp2102
verdict "the CP2102 gadget comes up as $PORT on cp210x"
check_listing cp2102 10c4:ea60
check_download cp2102 57600
check_lines_first cp2102
check_upload cp2102
check_refused cp2102 "its driver offers 460800"

plug_chip cp2104
verdict "the CP2104 gadget comes up as $PORT on cp210x"
check_download cp2104 57553
check_update cp2104 375000
check_unplugs cp2104
unplug
