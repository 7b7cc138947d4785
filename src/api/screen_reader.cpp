// ScreenReader: -b from a byte source, the size field apart from the runs.
#include "api/conversion_work.hpp"

#include "memory/working_memory.hpp"

namespace scrnconv {

// Decodes a screen file from a byte source in two steps, each done once: the size field, then the
// runs into planes, from which a BMP file or pixels are written. Work holds what both steps need
// and is allocated at the first read.
struct ScreenReader::Work {
    explicit Work(ByteSource& source) noexcept : reader(source) {}
    ByteReader reader;
    std::int32_t size_field = 0;
    ConversionWork conversion;
};

ScreenReader::ScreenReader(ByteSource& source) noexcept : source_(source) {}
ScreenReader::~ScreenReader() = default;

Status ScreenReader::read_size_field() noexcept {
    // Later calls get the first outcome again, without touching the source.
    if (size_field_read_) return status_;
    size_field_read_ = true;
    work_ = allocate_working_memory<Work>(source_);
    if (!work_) return status_ = Status::no_memory;
    if (!scrnconv::read_size_field(work_->reader, work_->size_field)) return status_ = Status::read_error;
    return status_ = Status::ok;
}

Status ScreenReader::decode() noexcept {
    if (const Status status = read_size_field(); status != Status::ok) return status;
    // The runs are gone once read.
    if (runs_read_) return Status::invalid_argument;
    // Set before decoding, so a failed attempt isn't repeated on a source already partly read.
    runs_read_ = true;
    // Only a read error fails; any other end of the runs leaves planes to show.
    if (decode_runs(work_->reader, work_->size_field, work_->conversion.planes) == DecodeEnd::read_error) {
        return status_ = Status::read_error;
    }
    return Status::ok;
}

Status ScreenReader::read_bmp(BmpOut bmp) noexcept {
    const Status status = decode();
    if (status == Status::ok) write_screen_bmp(work_->conversion.planes, bmp);
    return status;
}

Status ScreenReader::read_pixels(PixelsOut pixels) noexcept {
    const Status status = decode();
    if (status == Status::ok) planes_to_pixels(work_->conversion, pixels);
    return status;
}

} // namespace scrnconv
