# The FT232 is pulled once its checks and doctor's are done, leaving
# /dev/ttyUSB0 to the gadgets after it.
host_ok unplug
