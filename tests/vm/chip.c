/* A USB-serial chip in user space, for the QEMU test bed: a FunctionFS
 * function that answers the control requests of one chip family the way its
 * Linux host driver needs, and carries the bulk data to and from a
 * pseudo-terminal that pelmora-sim serves. With dummy_hcd in the same kernel
 * the host side sees a real device and binds its real driver (ch341, cp210x,
 * pl2303), so pelmora-cli runs on that driver's /dev/ttyUSB0.
 *
 *   chip KIND FFS-DIR PTY-LINK [STALL-FILE]
 *
 * KIND is ch341, cp2102, cp2104 or pl2303 (type TA). The descriptors go to
 * FFS-DIR/ep0 first (the gadget may be bound once PTY-LINK exists, a symlink
 * to the pty's slave end made after them). Each request is logged on stdout
 * with its answer, and what the request meant to the chip as a line of its
 * own:
 *
 *   40 9a 1312 f083 0 ok            request type, request, value, index,
 *   rate 375000                     length; then ok, stall, or the reply
 *   frame c3                        the line's frame register, as sent
 *   lines dtr rts                   the modem outputs now up ("none")
 *
 * A rate is what the chip makes of the setting: a CH340's divisor gives
 * 57692 for 57600; a PL2303's is decoded; a CP210x gets the rate its driver
 * already worked out for the part.
 *
 * A request listed in STALL-FILE (lines "RT REQ VALUE INDEX", hex), read at
 * each request, is stalled: a chip that refuses the setting. The program
 * ends when the gadget is unbound from its controller (a cable pulled);
 * plugging in again starts a new one.
 *
 * Built static, so the guest needs no C library for it. The interrupt
 * endpoint exists because ch341 and pl2303 need it to open and probe; it is
 * never written, so no modem-status change is ever reported.
 */
#define _GNU_SOURCE
#include <endian.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/usb/ch9.h>
#include <linux/usb/functionfs.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

/* USB's byte order is the guest's own (x86-64): the descriptors are written as
 * constants. */
_Static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "a little-endian guest");
#define LE(x) (x)

enum kind { CH341, CP2102, CP2104, PL2303 };

static enum kind kind;
static const char* stall_file;
static int ep0, ep_in, ep_out, master;
static const char* link_path;

/* What the chip holds: the line coding of a PL2303 (le32 rate, stop bits,
 * parity, data bits) and the modem outputs. */
static uint8_t pl_line[7] = {0x80, 0x25, 0, 0, 0, 0, 8};
static int dtr, rts;

/* One interface, vendor-specific, with bulk IN, bulk OUT and interrupt IN:
 * full-speed packet sizes (the real chips are full-speed devices) and a
 * high-speed set, which FunctionFS wants beside them. */
struct endpoints {
    struct usb_interface_descriptor intf;
    struct usb_endpoint_descriptor_no_audio in, out, irq;
} __attribute__((packed));

#define ENDPOINTS(bulk, irq_interval)                                \
    {                                                                \
        .intf = {.bLength = sizeof(struct usb_interface_descriptor), \
                 .bDescriptorType = USB_DT_INTERFACE,                \
                 .bNumEndpoints = 3,                                 \
                 .bInterfaceClass = USB_CLASS_VENDOR_SPEC,           \
                 .iInterface = 1},                                   \
        .in = {.bLength = USB_DT_ENDPOINT_SIZE,                      \
               .bDescriptorType = USB_DT_ENDPOINT,                   \
               .bEndpointAddress = 1 | USB_DIR_IN,                   \
               .bmAttributes = USB_ENDPOINT_XFER_BULK,               \
               .wMaxPacketSize = LE(bulk)},                          \
        .out = {.bLength = USB_DT_ENDPOINT_SIZE,                     \
                .bDescriptorType = USB_DT_ENDPOINT,                  \
                .bEndpointAddress = 2 | USB_DIR_OUT,                 \
                .bmAttributes = USB_ENDPOINT_XFER_BULK,              \
                .wMaxPacketSize = LE(bulk)},                         \
        .irq = {.bLength = USB_DT_ENDPOINT_SIZE,                     \
                .bDescriptorType = USB_DT_ENDPOINT,                  \
                .bEndpointAddress = 3 | USB_DIR_IN,                  \
                .bmAttributes = USB_ENDPOINT_XFER_INT,               \
                .wMaxPacketSize = LE(16),                            \
                .bInterval = irq_interval},                          \
    }

static const struct {
    struct usb_functionfs_descs_head_v2 head;
    uint32_t fs_count, hs_count;
    struct endpoints fs, hs;
} __attribute__((packed)) descriptors = {
    .head = {.magic = LE(FUNCTIONFS_DESCRIPTORS_MAGIC_V2),
             .length = LE(sizeof descriptors),
             /* ALL_CTRL_RECIP: requests addressed to the device come here too;
              * ch341, pl2303 and cp210x's part number ask the device. */
             .flags =
                 LE(FUNCTIONFS_HAS_FS_DESC | FUNCTIONFS_HAS_HS_DESC | FUNCTIONFS_ALL_CTRL_RECIP)},
    .fs_count = LE(4),
    .hs_count = LE(4),
    .fs = ENDPOINTS(64, 1),
    .hs = ENDPOINTS(512, 4),
};

static const struct {
    struct usb_functionfs_strings_head head;
    uint16_t lang;
    char name[sizeof "serial"];
} __attribute__((packed)) strings = {
    .head = {.magic = LE(FUNCTIONFS_STRINGS_MAGIC),
             .length = LE(sizeof strings),
             .str_count = LE(1),
             .lang_count = LE(1)},
    .lang = LE(0x0409),
    .name = "serial",
};

static void die(const char* what) {
    perror(what);
    exit(1);
}

/* Log lines go out whole and at once: a scenario reads the log while the
 * chip runs. */
static void say(const char* format, ...) __attribute__((format(printf, 1, 2)));
static void say(const char* format, ...) {
    char line[256];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    fputs(line, stdout);
    fputc('\n', stdout);
    fflush(stdout);
}

static void say_lines(void) {
    say("lines%s%s%s", dtr ? " dtr" : "", rts ? " rts" : "", dtr || rts ? "" : " none");
}

static int stalled(const struct usb_ctrlrequest* r) {
    FILE* f = stall_file ? fopen(stall_file, "r") : NULL;
    if (!f) return 0;
    unsigned rt, req, value, index;
    int hit = 0;
    while (!hit && fscanf(f, "%x %x %x %x", &rt, &req, &value, &index) == 4)
        hit = rt == r->bRequestType && req == r->bRequest && value == le16toh(r->wValue) &&
              index == le16toh(r->wIndex);
    fclose(f);
    return hit;
}

/* ch341: the rate its clock divides to from the prescaler and divisor
 * registers, as the driver sets them together (register 0x12 in the low
 * byte, 0x13 in the high one). */
static unsigned ch341_rate(unsigned regs) {
    unsigned ps = regs & 3, fact = (regs >> 2) & 1, div = 256 - (regs >> 8);
    return 48000000u / ((1u << (12 - 3 * ps - fact)) * div);
}

/* pl2303: the rate of a SET_LINE_CODING, given straight or as a TA's
 * divisor (mantissa and exponent, flagged by bit 7 of the last byte). */
static unsigned pl2303_rate(const uint8_t* b) {
    if (!(b[3] & 0x80)) return b[0] | b[1] << 8 | b[2] << 16 | (unsigned)b[3] << 24;
    unsigned mantissa = b[0] | (b[1] & 7) << 8, exponent = ((b[1] >> 4) & 0x0e) | (b[2] & 1);
    return mantissa ? (12000000u * 32 / mantissa) >> exponent : 0;
}

/* An IN request's reply into `reply`, its length returned; the chip's
 * registers and status read as zero unless said otherwise. */
static int answer_in(const struct usb_ctrlrequest* r, uint8_t* reply) {
    unsigned len = le16toh(r->wLength);
    memset(reply, 0, len);
    switch (kind) {
        case CH341:
            if (r->bRequest == 0x5f) {  // version: 0x31 adds the LCR write and "no buffering"
                reply[0] = 0x31;
                return 2 < len ? 2 : len;
            }
            if (r->bRequest == 0x95) {  // registers: the modem status reads inverted
                reply[0] = 0xff;
                if (len > 1) reply[1] = 0xee;
            }
            return len;
        case CP2102:
        case CP2104:
            if (r->bRequestType == 0xc0 && r->bRequest == 0xff && le16toh(r->wValue) == 0x370b) {
                // The part number, one byte even when two are asked: that
                // marks a CP2102 as one without event mode.
                reply[0] = kind == CP2102 ? 0x02 : 0x04;
                return 1;
            }
            return len;
        case PL2303:
            if (r->bRequestType == 0xa1 && r->bRequest == 0x21) {  // GET_LINE_CODING
                memcpy(reply, pl_line, len < 7 ? len : 7);
                return len < 7 ? len : 7;
            }
            return len;
    }
    return len;
}

/* What an acknowledged OUT request sets. */
static void took_out(const struct usb_ctrlrequest* r, const uint8_t* data, unsigned len) {
    unsigned value = le16toh(r->wValue), index = le16toh(r->wIndex);
    switch (kind) {
        case CH341:
            if (r->bRequest == 0x9a && value == 0x1312) say("rate %u", ch341_rate(index));
            if (r->bRequest == 0x9a && value == 0x2518) say("frame %02x", index & 0xff);
            if (r->bRequest == 0xa4) {  // inverted: DTR bit 5, RTS bit 6
                dtr = !(value & 0x20);
                rts = !(value & 0x40);
                say_lines();
            }
            break;
        case CP2102:
        case CP2104:
            if (r->bRequest == 0x1e && len >= 4)  // SET_BAUDRATE
                say("rate %u", data[0] | data[1] << 8 | data[2] << 16 | (unsigned)data[3] << 24);
            if (r->bRequest == 0x03) say("frame %04x", value);  // SET_LINE_CTL
            if (r->bRequest == 0x07) {  // SET_MHS: the states, and in the high byte which to set
                if (value & 0x100) dtr = value & 1;
                if (value & 0x200) rts = !!(value & 2);
                say_lines();
            }
            break;
        case PL2303:
            if (r->bRequestType == 0x21 && r->bRequest == 0x20 && len >= 7) {  // SET_LINE_CODING
                memcpy(pl_line, data, 7);
                say("rate %u", pl2303_rate(data));
                say("frame %02x %02x %02x", data[4], data[5], data[6]);
            }
            if (r->bRequestType == 0x21 && r->bRequest == 0x22) {  // SET_CONTROL_LINE_STATE
                dtr = value & 1;
                rts = !!(value & 2);
                say_lines();
            }
            break;
    }
}

static void setup(const struct usb_ctrlrequest* r) {
    uint8_t data[4096];
    unsigned len = le16toh(r->wLength);
    char head[64];
    snprintf(head, sizeof head, "%02x %02x %04x %04x %u", r->bRequestType, r->bRequest,
             le16toh(r->wValue), le16toh(r->wIndex), len);
    if (len > sizeof data) len = sizeof data;
    const int in = r->bRequestType & USB_DIR_IN;
    if (stalled(r)) {
        // Going the wrong way stalls the request.
        if (in)
            (void)!read(ep0, data, 0);
        else
            (void)!write(ep0, data, 0);
        say("%s stall", head);
        return;
    }
    if (in) {
        int n = answer_in(r, data);
        if (write(ep0, data, n) < 0) {
            say("%s failed: %s", head, strerror(errno));
            return;
        }
        char hex[3 * 32 + 1] = "";
        for (int i = 0; i < n && i < 32; i++) sprintf(hex + 3 * i, " %02x", data[i]);
        say("%s ->%s", head, n ? hex : " (nothing)");
        return;
    }
    ssize_t n = read(ep0, data, len);
    if (n < 0) {
        say("%s failed: %s", head, strerror(errno));
        return;
    }
    say("%s ok", head);
    took_out(r, data, (unsigned)n);
}

/* Bulk OUT to the pty, one packet at a time: a read larger than a packet
 * would wait for a short packet the host may never send. */
static void* host_to_pty(void* unused) {
    (void)unused;
    uint8_t buf[64];
    for (;;) {
        ssize_t n = read(ep_out, buf, sizeof buf);
        if (n < 0) {
            usleep(10000);  // not enabled yet, or disabled: the cable is out
            continue;
        }
        for (ssize_t done = 0; done < n;) {
            ssize_t w = write(master, buf + done, n - done);
            if (w < 0) break;
            done += w;
        }
    }
    return NULL;
}

/* The pty to bulk IN, in pieces shorter than a packet, so each ends its
 * transfer at once on the host side. */
static void* pty_to_host(void* unused) {
    (void)unused;
    uint8_t buf[63];
    for (;;) {
        ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) {
            usleep(10000);
            continue;
        }
        while (write(ep_in, buf, n) < 0 && errno != ESHUTDOWN) usleep(10000);
    }
    return NULL;
}

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) {
        fprintf(stderr, "usage: chip ch341|cp2102|cp2104|pl2303 FFS-DIR PTY-LINK [STALL-FILE]\n");
        return 2;
    }
    if (!strcmp(argv[1], "ch341"))
        kind = CH341;
    else if (!strcmp(argv[1], "cp2102"))
        kind = CP2102;
    else if (!strcmp(argv[1], "cp2104"))
        kind = CP2104;
    else if (!strcmp(argv[1], "pl2303"))
        kind = PL2303;
    else {
        fprintf(stderr, "chip: no chip %s\n", argv[1]);
        return 2;
    }
    link_path = argv[3];
    stall_file = argc == 5 ? argv[4] : NULL;

    char path[256];
    snprintf(path, sizeof path, "%s/ep0", argv[2]);
    if ((ep0 = open(path, O_RDWR)) < 0) die(path);
    if (write(ep0, &descriptors, sizeof descriptors) < 0) die("descriptors");
    if (write(ep0, &strings, sizeof strings) < 0) die("strings");
    snprintf(path, sizeof path, "%s/ep1", argv[2]);
    if ((ep_in = open(path, O_RDWR)) < 0) die(path);
    snprintf(path, sizeof path, "%s/ep2", argv[2]);
    if ((ep_out = open(path, O_RDWR)) < 0) die(path);

    // The far end: raw, and held open here so the master never reads EIO
    // while the sim is between runs.
    if ((master = posix_openpt(O_RDWR | O_NOCTTY)) < 0 || grantpt(master) || unlockpt(master))
        die("pty");
    int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    struct termios tio;
    if (slave < 0 || tcgetattr(slave, &tio)) die(ptsname(master));
    cfmakeraw(&tio);
    tcsetattr(slave, TCSANOW, &tio);
    unlink(link_path);
    if (symlink(ptsname(master), link_path)) die(link_path);

    pthread_t t;
    if (pthread_create(&t, NULL, host_to_pty, NULL) || pthread_create(&t, NULL, pty_to_host, NULL))
        die("threads");

    for (;;) {
        struct usb_functionfs_event events[4];
        ssize_t n = read(ep0, events, sizeof events);
        if (n < 0) {
            if (errno == EINTR) continue;
            die("ep0");
        }
        for (size_t i = 0; i < (size_t)n / sizeof events[0]; i++) {
            switch (events[i].type) {
                case FUNCTIONFS_SETUP:
                    setup(&events[i].u.setup);
                    break;
                case FUNCTIONFS_ENABLE:
                    say("enabled");
                    break;
                case FUNCTIONFS_DISABLE:
                    say("disabled");
                    break;
                case FUNCTIONFS_UNBIND:
                    say("unbound");
                    unlink(link_path);
                    return 0;
                default:
                    break;
            }
        }
    }
}
