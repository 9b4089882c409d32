/*
 * Plays the TX's part in the conversation. Reply builds the answer to a frame from the current
 * state and changes nothing, and Apply then takes the frame in. For a model read Reply has to come
 * first, because Apply moves readOffset_ past the chunk that Reply sends. An upload gathers in
 * upload_ and replaces model_ once it is full. A firmware update gathers in image_ and written_
 * until its end command turns them into a note and, if asked for, a file.
 */
#include "sim/device.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <utility>

#include "image/image.h"
#include "protocol/protocol.h"
#include "sim/framer.h"

namespace {

// One byte for each device address from IMAGE_BASE up to, but not including, IMAGE_END; index 0 of
// image_ and written_ is IMAGE_BASE.
constexpr std::uint32_t kImageSize = IMAGE_END - IMAGE_BASE;
constexpr std::uint32_t kSrecBytes = 32;

// Folds capitals in the text but not in the suffix, so the suffix must be given in lower case:
// "A.MOT" ends with ".mot".
bool EndsWith(const std::string& text, const char* suffix) {
    const std::size_t n = std::strlen(suffix);
    if (text.size() < n) return false;
    for (std::size_t i = 0; i < n; ++i) {
        char c = text[text.size() - n + i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != suffix[i]) return false;
    }
    return true;
}

// Writes the whole file; "" or a note saying why not.
std::string WriteFile(const std::string& path, const void* data, std::size_t size) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return "can't create " + path;
    const bool ok = std::fwrite(data, 1, size, f) == size;
    // fclose runs first so the file is closed even after a short write. It also flushes what is
    // still buffered, so its failure counts as a failed write.
    return (std::fclose(f) == 0 && ok) ? "" : "can't write " + path;
}

// Appends one S-record line: S, the type, then count, address (high byte first), data and checksum
// in hex. Type 8 with address 0 in three bytes and no data gives the body 04 00 00 00, the sum 04
// and its complement FB, so the line is S804000000FB.
void AppendRecord(std::string* out, char type, std::uint32_t address, int addressBytes,
                  const std::uint8_t* data, std::size_t count) {
    std::vector<std::uint8_t> body(1 + addressBytes + count);
    // The count covers address, data and checksum but not itself, and must fit a byte: 3 address
    // and 32 data bytes give 36, written 24.
    body[0] = static_cast<std::uint8_t>(addressBytes + count + 1);
    for (int i = 0; i < addressBytes; ++i)
        body[1 + i] = static_cast<std::uint8_t>(address >> (8 * (addressBytes - 1 - i)));
    std::copy(data, data + count, body.begin() + 1 + addressBytes);
    std::uint8_t sum = 0;
    for (std::uint8_t b : body) sum = static_cast<std::uint8_t>(sum + b);
    body.push_back(static_cast<std::uint8_t>(~sum));
    char hex[3];
    *out += 'S';
    *out += type;
    for (std::uint8_t b : body) {
        std::snprintf(hex, sizeof hex, "%02X", b);
        *out += hex;
    }
    *out += '\n';
}

}  // namespace

SimDevice::SimDevice(std::vector<std::uint8_t> modelData, int reportSize, std::string saveUpload,
                     std::string saveImage)
    : model_(std::move(modelData)),
      reportSize_(reportSize),
      saveUpload_(std::move(saveUpload)),
      saveImage_(std::move(saveImage)) {
    // Gives image_ and written_ their full size, so an update write that arrives without a header
    // before it still has bytes to land in.
    StartUpdate();
}

// Any negative reportSize_ means the size of model_, which is read afresh each time; 0 is a size
// like any other.
std::uint32_t SimDevice::ReportedSize() const {
    return reportSize_ >= 0 ? static_cast<std::uint32_t>(reportSize_)
                            : static_cast<std::uint32_t>(model_.size());
}

// Can't wrap below zero, because Apply cuts each write to the room left and so keeps writeOffset_
// within upload_. It gives 0 when no upload is under way.
std::uint32_t SimDevice::WriteLength() const {
    const std::uint32_t left = static_cast<std::uint32_t>(upload_.size()) - writeOffset_;
    return std::min<std::uint32_t>(MODEL_CHUNK, left);
}

std::vector<std::uint8_t> SimDevice::Reply(const std::vector<std::uint8_t>& frame) const {
    // The framer hands out frames only with a code the TX knows; any other
    // would get the acknowledgement.
    const DevCommandInfo* command = DevFindCommand(frame[1]);
    std::vector<std::uint8_t> reply;
    switch (command ? command->answer : ANSWER_ACK) {
        case ANSWER_SIZE_REPLY: {
            const std::uint32_t size = ReportedSize();
            // The size travels as two bytes, high byte first: 300 goes out as 01 2C.
            const std::uint8_t hi = static_cast<std::uint8_t>(size >> 8);
            const std::uint8_t lo = static_cast<std::uint8_t>(size);
            const std::uint8_t sizeBytes[2] = {hi, lo};
            reply = {FRAME_HEAD, hi, lo, DevChecksum(sizeBytes, 2), FRAME_TAIL};
            break;
        }
        case ANSWER_DATA_REPLY: {
            const std::uint32_t size = ReportedSize();
            // Once everything has been read, offset equals size and n is 0, so the reply has an
            // empty payload between its head and checksum.
            const std::uint32_t offset = std::min(readOffset_, size);
            const std::uint32_t n = std::min<std::uint32_t>(MODEL_CHUNK, size - offset);
            reply.push_back(FRAME_HEAD);
            // A claimed size beyond the data held is filled up with zeros.
            for (std::uint32_t i = 0; i < n; ++i)
                reply.push_back(offset + i < model_.size() ? model_[offset + i] : 0);
            reply.push_back(DevChecksum(reply.data() + 1, n));
            reply.push_back(FRAME_TAIL);
            break;
        }
        case ANSWER_ACK:
            reply.assign(std::begin(DEV_ACK), std::end(DEV_ACK));
            break;
    }
    return reply;
}

std::string SimDevice::Apply(const std::vector<std::uint8_t>& frame) {
    // The frame must be well formed; one shorter than FRAME_OVERHEAD would make this wrap to a
    // huge length.
    const std::uint32_t payload = static_cast<std::uint32_t>(frame.size() - FRAME_OVERHEAD);
    switch (frame[1]) {
        // Restarts both directions: the next read begins at byte 0, and a half-finished upload is
        // dropped. The reported size also fixes how many bytes the next upload must bring.
        case CMD_MODEL_SIZE:
            readOffset_ = 0;
            writeOffset_ = 0;
            upload_.assign(ReportedSize(), 0);
            return "";
        case CMD_MODEL_READ:
            readOffset_ = std::min<std::uint32_t>(readOffset_ + MODEL_CHUNK, ReportedSize());
            return "";
        case CMD_MODEL_WRITE: {
            if (writeOffset_ >= upload_.size()) return "";  // no upload under way
            const std::uint32_t n = std::min<std::uint32_t>(
                payload, static_cast<std::uint32_t>(upload_.size()) - writeOffset_);
            std::copy_n(frame.begin() + 2, n, upload_.begin() + writeOffset_);
            writeOffset_ += n;
            // Reached once per upload, since the test above turns away further writes until the
            // next CMD_MODEL_SIZE.
            return writeOffset_ == upload_.size() ? FinishUpload() : "";
        }
        case CMD_UPDATE_HEADER:
            // Must come before the copy, because it clears header_ along with the rest of the
            // previous update.
            StartUpdate();
            std::copy_n(frame.begin() + 2, UPDATE_HEADER_SIZE, header_);
            return "";
        case CMD_UPDATE_SIZE:
            announcedSize_ = PayloadNumber24(frame);
            return "";
        case CMD_UPDATE_STEP_A:
        case CMD_UPDATE_STEP_B:
        case CMD_UPDATE_STEP_C:
            steps_[frame[1] == CMD_UPDATE_STEP_A   ? 0
                   : frame[1] == CMD_UPDATE_STEP_B ? 1
                                                   : 2] = true;
            return "";
        case CMD_UPDATE_BLOCK:
            // Repeats are kept, so a block command sent twice counts twice in the summary.
            blocks_.push_back(frame[2]);
            return "";
        case CMD_UPDATE_WRITE: {
            const std::uint32_t address = PayloadNumber24(frame);
            for (std::uint32_t i = 0; i < UPDATE_BLOCK_SIZE; ++i) {
                const std::uint32_t a = address + i;
                // Tested byte by byte, so a block that straddles a limit keeps the part inside.
                if (a < IMAGE_BASE || a >= IMAGE_END) continue;  // outside the firmware
                // The data starts at index 5, after the head, the code and three address bytes.
                image_[a - IMAGE_BASE] = frame[5 + i];
                written_[a - IMAGE_BASE] = true;
            }
            return "";
        }
        case CMD_UPDATE_END:
            return SaveImage();
        default:
            return "";
    }
}

std::string SimDevice::FinishUpload() {
    model_ = upload_;
    // The inversion is made in model_ before saving, so later reads and the saved file both show
    // it: 12 becomes ED.
    if (flipByte_ >= 0 && static_cast<std::uint64_t>(flipByte_) < model_.size())
        model_[static_cast<std::size_t>(flipByte_)] ^= 0xFF;
    std::string note = "upload of " + std::to_string(model_.size()) + " bytes complete";
    if (saveUpload_.empty()) return note;
    const std::string failed = WriteFile(saveUpload_, model_.data(), model_.size());
    return note + (failed.empty() ? ", saved to " + saveUpload_ : "; " + failed);
}

void SimDevice::StartUpdate() {
    std::memset(header_, 0, sizeof header_);
    announcedSize_ = 0;
    std::fill(std::begin(steps_), std::end(steps_), false);
    blocks_.clear();
    // Bytes no write reaches stay FF; written_ tells them from an FF that was sent.
    image_.assign(kImageSize, 0xFF);
    written_.assign(kImageSize, false);
}

std::string SimDevice::SaveImage() const {
    char summary[160];
    // Counts addresses, not traffic: a block written twice counts once.
    const auto writtenBytes = std::count(written_.begin(), written_.end(), true);
    std::snprintf(summary, sizeof summary,
                  "update ended: header %02X%02X%02X%02X%02X%02X, %u bytes announced, %ld "
                  "bytes written, steps %s%s%s, %zu block numbers",
                  header_[0], header_[1], header_[2], header_[3], header_[4], header_[5],
                  announcedSize_, static_cast<long>(writtenBytes), steps_[0] ? "A" : "-",
                  steps_[1] ? "B" : "-", steps_[2] ? "C" : "-", blocks_.size());
    std::string note = summary;
    if (saveImage_.empty()) return note;
    std::string failed;
    // The ending picks the format. S-records hold the written bytes alone; any other name gets the
    // whole image as raw bytes, gaps included as FF.
    if (EndsWith(saveImage_, ".mot") || EndsWith(saveImage_, ".srec") ||
        EndsWith(saveImage_, ".s19")) {
        const std::string text = ImageToSrec(image_, written_);
        failed = WriteFile(saveImage_, text.data(), text.size());
    } else {
        failed = WriteFile(saveImage_, image_.data(), image_.size());
    }
    return note + (failed.empty() ? ", saved to " + saveImage_ : "; " + failed);
}

std::string ImageToSrec(const std::vector<std::uint8_t>& image, const std::vector<bool>& written) {
    std::string out;
    const char kTitle[] = "pelmora-sim";
    AppendRecord(&out, '0', 0, 2, reinterpret_cast<const std::uint8_t*>(kTitle), sizeof kTitle - 1);
    std::size_t i = 0;
    while (i < image.size()) {
        if (!written[i]) {
            ++i;
            continue;
        }
        std::size_t n = 0;
        while (n < kSrecBytes && i + n < image.size() && written[i + n]) ++n;
        AppendRecord(&out, '2', static_cast<std::uint32_t>(IMAGE_BASE + i), 3, image.data() + i, n);
        i += n;
    }
    AppendRecord(&out, '8', 0, 3, nullptr, 0);
    return out;
}
