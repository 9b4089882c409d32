// The TX's side of the conversation: what it holds, what it answers to each
// frame, and what the requested faults do to those answers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class SimDevice {
public:
    // modelData: the bytes held; reportSize: the size the TX claims (usually
    // the data's). Files named are written when an upload completes
    // (saveUpload) and when an update ends (saveImage); empty names write
    // nothing.
    SimDevice(std::vector<std::uint8_t> modelData, int reportSize, std::string saveUpload,
              std::string saveImage);

    // The payload length the next model data write should have.
    std::uint32_t WriteLength() const;

    // The normal answer to a well-formed frame; changes nothing.
    std::vector<std::uint8_t> Reply(const std::vector<std::uint8_t>& frame) const;

    // Takes the frame in: moves offsets, stores data, records the update.
    // Returns a note for the user when a file couldn't be written, else "".
    std::string Apply(const std::vector<std::uint8_t>& frame);

    const std::vector<std::uint8_t>& ModelData() const { return model_; }

    // Keeps byte `index` of every completed upload inverted (when the upload
    // is that long), as a failing memory would.
    void FlipUploadByte(std::uint32_t index) { flipByte_ = static_cast<std::int64_t>(index); }

private:
    std::uint32_t ReportedSize() const;
    std::string FinishUpload();
    std::string SaveImage() const;
    void StartUpdate();

    std::vector<std::uint8_t> model_;
    int reportSize_;  // -1: the data's own size
    std::string saveUpload_;
    std::string saveImage_;

    std::uint32_t readOffset_ = 0;
    std::uint32_t writeOffset_ = 0;
    std::vector<std::uint8_t> upload_;
    std::int64_t flipByte_ = -1;  // -1: uploads are kept as sent

    // The firmware update as received.
    std::uint8_t header_[6] = {};
    std::uint32_t announcedSize_ = 0;
    bool steps_[3] = {};
    std::vector<std::uint8_t> blocks_;
    std::vector<std::uint8_t> image_;
    std::vector<bool> written_;
};

// Writes an image (device addresses from 0x8000 on) as S-record text: an S0
// header, S2 records of up to 32 bytes for the written bytes only, S8.
std::string ImageToSrec(const std::vector<std::uint8_t>& image, const std::vector<bool>& written);
