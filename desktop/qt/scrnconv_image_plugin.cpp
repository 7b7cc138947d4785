// SPDX-License-Identifier: MIT
// The Qt image plugin of screen files, one source for Qt 5 and Qt 6: every
// program that reads pictures through QImageReader opens them (Gwenview,
// the image thumbnailer of KDE's file manager, file dialogs), and
// QImageWriter saves them.
//
// Reading gives an indexed image of the 16 colours whose pixel values are
// the colour numbers, the picture "scrnconv -b" unpacks, at a resolution
// whose pixels are 5 wide to 6 tall. Writing takes each pixel by its colour
// through the library's colour rule, exact, as "scrnconv -f" writes it;
// with a sub-type naming a dither, any picture goes through the library's
// picture pipeline. Transparency is the library's to lay over the
// background, so the picture is handed over as RGBA, not premultiplied.
//
// Qt makes handlers in any thread at once: each handler holds its own
// state, and nothing here is shared but constant tables.
#include <scrnconv/scrnconv.h>

#include <QByteArrayList>
#include <QIODevice>
#include <QImage>
#include <QImageIOHandler>
#include <QImageIOPlugin>
#include <QLoggingCategory>
#include <QVariant>
#include <QVector>

#include <array>
#include <cstring>
#include <memory>
#include <string_view>

namespace scrnconv::qt {
namespace {

// Refusals go to this category: Qt gives a handler no way to set
// QImageWriter::errorString(), so the reason is logged, as Qt's own
// handlers log theirs.
Q_LOGGING_CATEGORY(screen_log, "scrnconv.imageformat", QtWarningMsg)

// The plugin's keys, which its JSON metadata lists too, each with the
// MIME type: the names' extensions, then the format's own name, which a
// screen file known by its content is given.
constexpr std::array<std::string_view, 10> kFormats = {"qz1", "qz2", "qz3", "qz4", "qz5",
                                                       "qz6", "qz7", "qz8", "qz9", "scrnconv"};
constexpr std::string_view kOwnFormat = kFormats.back();

// The writer's sub-types, in the order of scrnconv_dither, so that a
// name's index is the library's value.
constexpr std::array<std::string_view, 5> kDithers = {"floyd-steinberg", "none", "atkinson", "bayer4", "bayer8"};
static_assert(SCRNCONV_DITHER_FLOYD_STEINBERG == 0 && SCRNCONV_DITHER_NONE == 1 && SCRNCONV_DITHER_ATKINSON == 2 &&
              SCRNCONV_DITHER_BAYER4 == 3 && SCRNCONV_DITHER_BAYER8 == 4);
constexpr const char* kDitherList = "floyd-steinberg, none, atkinson, bayer4 or bayer8";

// The screen is shown at 4:3, so its pixels are 5 wide to 6 tall: dots per
// metre across and down exactly 6 : 5, about 72 x 60 dpi (71.9 x 59.9).
constexpr int kDotsPerMetreAcross = 6 * 472;
constexpr int kDotsPerMetreDown = 5 * 472;

// The size field that "scrnconv -f" writes: 32768, little-endian. The
// format has no signature; this is the only hint its content gives.
constexpr std::array<char, 4> kSizeField = {'\x00', '\x80', '\x00', '\x00'};
// Enough of a file's start for scrnconv_file_kind_of.
constexpr size_t kSignatureBytes = 18;
// The pieces the device is read in: the reader keeps what it needs.
constexpr size_t kPieceBytes = 16384;

std::string_view view_of(const QByteArray& bytes) { return {bytes.constData(), size_t(bytes.size())}; }
QByteArray bytes_of(std::string_view view) { return {view.data(), int(view.size())}; }

bool is_format(const QByteArray& name) {
    for (const std::string_view format : kFormats)
        if (view_of(name) == format) return true;
    return false;
}

// What the device's first bytes say, peeked: the device is left as it was.
struct Start {
    scrnconv_file_kind kind = SCRNCONV_FILE_SCREEN;
    bool has_size_field = false;
};

Start peek_start(QIODevice* device) {
    std::array<char, kSignatureBytes> bytes{};
    const qint64 got = device->peek(bytes.data(), qint64(bytes.size()));
    const size_t size = got > 0 ? size_t(got) : 0;
    return {scrnconv_file_kind_of(reinterpret_cast<const unsigned char*>(bytes.data()), size),
            size >= kSizeField.size() && std::memcmp(bytes.data(), kSizeField.data(), kSizeField.size()) == 0};
}

// Whether the device is read as a screen file. Any file is a screen file
// to the program, which refuses only the other kinds of picture, by their
// signatures: with one of the formats chosen (by the file's name, or by
// the caller), every file but those; with none, by its content, which is
// the size field that -f writes (no other kind begins with it). A file
// with another size field is known by its name only, as the MIME type
// knows it.
bool is_screen(QIODevice* device, const QByteArray& format) {
    if (device == nullptr || !device->isReadable()) return false;
    const Start start = peek_start(device);
    return is_format(format) ? start.kind == SCRNCONV_FILE_SCREEN : start.has_size_field;
}

struct FreeReader {
    void operator()(scrnconv_screen_reader* reader) const noexcept { scrnconv_screen_reader_free(reader); }
};
using ScreenReader = std::unique_ptr<scrnconv_screen_reader, FreeReader>;

// Feeds the device to the reader until the reader is done (a screen file
// ends where its fourth plane does: what follows is never read) or the
// device ends (a file cut short: the rest of the picture is colour 0).
// Each piece is peeked and only what the reader took is consumed, so the
// device is left just after the screen file. False on a read error.
bool feed(QIODevice* device, scrnconv_screen_reader* reader) {
    std::array<char, kPieceBytes> piece{};
    while (!scrnconv_screen_reader_done(reader)) {
        const qint64 got = device->peek(piece.data(), qint64(piece.size()));
        if (got < 0) return false;
        if (got == 0) return true;
        size_t used = 0;
        scrnconv_screen_reader_feed(reader, reinterpret_cast<const unsigned char*>(piece.data()), size_t(got), &used);
        if (device->skip(qint64(used)) != qint64(used)) return false;
    }
    return true;
}

QVector<QRgb> palette_colours() {
    const unsigned char* palette = scrnconv_palette();
    QVector<QRgb> colours(SCRNCONV_PALETTE_SIZE / 3);
    for (int n = 0; n < colours.size(); ++n) colours[n] = qRgb(palette[3 * n], palette[3 * n + 1], palette[3 * n + 2]);
    return colours;
}

// The picture of what the reader was fed: its colour numbers are the
// indices into the 16 colours.
bool unpacked_picture(scrnconv_screen_reader* reader, QImage* image) {
    QImage picture(SCRNCONV_WIDTH, SCRNCONV_HEIGHT, QImage::Format_Indexed8);
    // A row of 320 bytes needs no padding: the rows lie one after another,
    // as the library writes them.
    if (picture.isNull() || picture.bytesPerLine() != SCRNCONV_WIDTH) return false;
    if (scrnconv_screen_reader_pixels(reader, picture.bits()) != SCRNCONV_OK) return false;
    picture.setColorTable(palette_colours());
    picture.setDotsPerMeterX(kDotsPerMetreAcross);
    picture.setDotsPerMeterY(kDotsPerMetreDown);
    *image = picture;
    return true;
}

// ---- Writing --------------------------------------------------------------

// The colour numbers written are made by exact_pixels or dithered_pixels,
// which give why a picture is refused, or an empty text when it is taken.
using Pixels = std::array<unsigned char, SCRNCONV_PIXELS>;

QString size_text(const QImage& image) { return QStringLiteral("%1 x %2").arg(image.width()).arg(image.height()); }

// As the library takes it: red, green, blue, alpha, not premultiplied.
QImage rgba_of(const QImage& image) { return image.convertToFormat(QImage::Format_RGBA8888); }

qsizetype partly_transparent(const QImage& rgba) {
    qsizetype count = 0;
    for (int y = 0; y < rgba.height(); ++y) {
        const uchar* row = rgba.constScanLine(y);
        for (int x = 0; x < rgba.width(); ++x) count += row[4 * x + 3] != 0 && row[4 * x + 3] != 255;
    }
    return count;
}

// The colour rule, as "scrnconv -f" takes a picture: each of the 16 colours
// its number, transparency laid over colour 0 by the library.
QString exact_pixels(const QImage& image, Pixels& pixels) {
    if (image.width() != SCRNCONV_WIDTH || image.height() != SCRNCONV_HEIGHT) {
        return QStringLiteral(
                   "The picture is %1; a screen file holds 320 x 200. It is written fitted to the "
                   "screen and dithered with a sub-type (QImageWriter::setSubType: %2).")
            .arg(size_text(image), QLatin1String(kDitherList));
    }
    QImage rgba = rgba_of(image);
    // The colour rule takes the rows one after another, unpadded.
    if (rgba.bytesPerLine() != 4 * SCRNCONV_WIDTH) rgba = rgba.copy();
    if (rgba.isNull()) return QStringLiteral("Not enough memory for the picture's colours.");
    size_t changed = 0;
    const scrnconv_status status = scrnconv_rgba_to_pixels(rgba.constBits(), 0, 0, pixels.data(), &changed);
    if (status == SCRNCONV_NOT_IN_PALETTE) {
        const qsizetype blends = partly_transparent(rgba);
        return QStringLiteral(
                   "%1 of the 64000 pixels are none of the 16 colours of a screen file%2. The picture "
                   "is written with each mapped to the nearest with the sub-type none, or dithered "
                   "with floyd-steinberg, atkinson, bayer4 or bayer8.")
            .arg(changed)
            .arg(blends != 0 ? QStringLiteral(" (%1 of them partly transparent)").arg(blends) : QString());
    }
    return status == SCRNCONV_OK ? QString() : QString::fromUtf8(scrnconv_status_text(status));
}

// The picture pipeline with the dither, the other options their defaults
// (fit auto, linear light, background 0), for a picture of any size.
QString dithered_pixels(const QImage& image, int dither, Pixels& pixels) {
    const scrnconv_picture_options options{SCRNCONV_FIT_AUTO, dither, SCRNCONV_LIGHT_LINEAR, 0};
    const size_t width = size_t(image.width());
    const size_t height = size_t(image.height());
    // The library judges the size before the stride, so a picture too large
    // is refused before its colours are copied.
    const unsigned char probe = 0;
    if (scrnconv_picture_to_pixels(&probe, width, height, 0, &options, pixels.data()) == SCRNCONV_PICTURE_TOO_LARGE) {
        return QStringLiteral(
                   "The picture is %1; the largest a screen file is made of is %2 pixels a side and %3 "
                   "megapixels.")
            .arg(size_text(image))
            .arg(SCRNCONV_PICTURE_MAX_SIDE)
            .arg(SCRNCONV_PICTURE_MAX_PIXELS / 1000000);
    }
    const QImage rgba = rgba_of(image);
    if (rgba.isNull()) return QStringLiteral("Not enough memory for the picture's colours.");
    const scrnconv_status status = scrnconv_picture_to_pixels(rgba.constBits(), width, height,
                                                              size_t(rgba.bytesPerLine()), &options, pixels.data());
    return status == SCRNCONV_OK ? QString() : QString::fromUtf8(scrnconv_status_text(status));
}

// The index of a sub-type among the dithers, or -1.
int dither_named(const QByteArray& sub_type) {
    for (size_t n = 0; n < kDithers.size(); ++n)
        if (view_of(sub_type) == kDithers[n]) return int(n);
    return -1;
}

QByteArrayList dither_names() {
    QByteArrayList names;
    for (const std::string_view name : kDithers) names.append(bytes_of(name));
    return names;
}

class ScreenHandler final : public QImageIOHandler {
public:
    bool canRead() const override {
        if (!is_screen(device(), format())) return false;
        if (format().isEmpty()) setFormat(bytes_of(kOwnFormat));
        return true;
    }

    bool read(QImage* image) override {
        if (device() == nullptr || !device()->isReadable()) return false;
        const ScreenReader reader(scrnconv_screen_reader_create());
        return reader != nullptr && feed(device(), reader.get()) && unpacked_picture(reader.get(), image);
    }

    bool write(const QImage& image) override {
        if (device() == nullptr) return false;
        Pixels pixels;
        const QString refusal = colour_numbers(image, pixels);
        if (!refusal.isEmpty()) {
            qCWarning(screen_log).noquote() << refusal;
            return false;
        }
        std::array<unsigned char, SCRNCONV_SCREEN_MAX_SIZE> screen;
        size_t size = 0;
        if (scrnconv_pack(pixels.data(), screen.data(), screen.size(), &size) != SCRNCONV_OK) return false;
        return device()->write(reinterpret_cast<const char*>(screen.data()), qint64(size)) == qint64(size);
    }

    bool supportsOption(ImageOption option) const override {
        return option == Size || option == ImageFormat || option == SubType || option == SupportedSubTypes;
    }

    QVariant option(ImageOption option) const override {
        switch (option) {
        case Size: return QSize(SCRNCONV_WIDTH, SCRNCONV_HEIGHT);
        case ImageFormat: return QImage::Format_Indexed8;
        case SubType: return sub_type_;
        case SupportedSubTypes: return QVariant::fromValue(dither_names());
        default: return {};
        }
    }

    void setOption(ImageOption option, const QVariant& value) override {
        if (option == SubType) sub_type_ = value.toByteArray();
    }

    int imageCount() const override { return 1; }

private:
    // Without a sub-type the colour rule, exact; with one, its dither.
    QString colour_numbers(const QImage& image, Pixels& pixels) const {
        if (sub_type_.isEmpty()) return exact_pixels(image, pixels);
        const int dither = dither_named(sub_type_);
        if (dither < 0) {
            return QStringLiteral("The sub-type '%1' is none of the dithers: %2.")
                .arg(QString::fromLatin1(sub_type_), QLatin1String(kDitherList));
        }
        return dithered_pixels(image, dither, pixels);
    }

    QByteArray sub_type_;
};

} // namespace

class ScreenPlugin final : public QImageIOPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QImageIOHandlerFactoryInterface_iid FILE "scrnconv.json")

public:
    Capabilities capabilities(QIODevice* device, const QByteArray& format) const override {
        if (is_format(format)) {
            // Asked of the format alone (the formats Qt lists, a writer not
            // yet opened), or of a device with the format chosen, by its
            // name or by the caller: then another kind of picture is not
            // read.
            if (device == nullptr || !device->isOpen()) return CanRead | CanWrite;
            Capabilities can;
            if (is_screen(device, format)) can |= CanRead;
            if (device->isWritable()) can |= CanWrite;
            return can;
        }
        if (!format.isEmpty() || !is_screen(device, format)) return {};
        return CanRead;
    }

    QImageIOHandler* create(QIODevice* device, const QByteArray& format) const override {
        // Qt takes the handler and deletes it.
        auto handler = std::make_unique<ScreenHandler>();
        handler->setDevice(device);
        handler->setFormat(format);
        return handler.release();
    }
};

} // namespace scrnconv::qt

#include "scrnconv_image_plugin.moc"
