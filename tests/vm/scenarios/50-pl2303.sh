# pl2303: tests/vm/chip.c as a PL2303 type TA. Its driver gives 57600
# straight and 375000 as the TA's divisor, which makes it exactly; it
# allows each request 100 ms.
plug_chip pl2303
verdict "the PL2303 gadget comes up as $PORT on pl2303"
check_listing pl2303 067b:2303
check_download pl2303 57600
check_upload pl2303
check_update pl2303 375000
check_unplugs pl2303
unplug
