// SPDX-License-Identifier: MIT
// The desktop tests' Qt program, built against each Qt: it reads and writes
// pictures through QImageReader and QImageWriter as a Qt program does, with
// the plugins Qt finds (QT_PLUGIN_PATH), and prints what Qt says, for
// desktop-test to hold to the program and to netpbm.
//
//   qt_image_test formats
//       whether Qt lists image/x-scrnconv-screen among the types it reads
//       and writes, the formats it gives for it, and the writer's sub-types
//   qt_image_test read HOW FILE OUT.ppm
//       FILE read by its name (HOW name), by its content alone (content, as
//       KDE's image thumbnailer reads), or from standard input (stdin, a
//       pipe); prints what the reader says of it before reading and what
//       the image is, and writes its colours as a PPM file
//   qt_image_test write IN OUT SUB-TYPE FORMAT
//       IN (read by Qt) written to OUT with the sub-type and the format ("-"
//       for none: the format by OUT's name); prints "written", or
//       "refused" with QImageWriter's error, and exits with 2
//
// Exits with 1 on any other failure.
#include <QByteArrayList>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QStringList>
#include <QTextStream>

#include <cstdio>

#include "qt_ppm.hpp"

namespace {

constexpr const char* kMimeType = "image/x-scrnconv-screen";
constexpr int kRefused = 2;

QTextStream& out() {
    static QTextStream stream(stdout);
    return stream;
}

QString joined(const QByteArrayList& words) { return QString::fromLatin1(words.join(' ')); }

QString yes_no(bool value) { return value ? QStringLiteral("yes") : QStringLiteral("no"); }

int list_formats() {
    out() << "reads-type " << yes_no(QImageReader::supportedMimeTypes().contains(kMimeType)) << '\n'
          << "writes-type " << yes_no(QImageWriter::supportedMimeTypes().contains(kMimeType)) << '\n'
          << "formats " << joined(QImageReader::imageFormatsForMimeType(kMimeType)) << '\n'
          << "sub-types " << joined(QImageWriter(QStringLiteral("any.qz1")).supportedSubTypes()) << '\n';
    return 0;
}

QString hex_colours(const QImage& image) {
    QStringList colours;
    for (const QRgb colour : image.colorTable())
        colours << QString::number(colour & 0xffffff, 16).rightJustified(6, '0');
    return colours.join(',');
}

// What the reader says before it reads (its format, size, count of images,
// whether it animates), then what the image is: its format, size,
// resolution and colour table.
int read_picture(const QString& how, const QString& path, const QString& ppm) {
    QFile input;
    QImageReader reader;
    if (how == QLatin1String("stdin")) {
        if (!input.open(stdin, QIODevice::ReadOnly)) return 1;
        reader.setDevice(&input);
    } else {
        reader.setFileName(path);
        reader.setDecideFormatFromContent(how == QLatin1String("content"));
    }
    const QSize size = reader.size();
    out() << "format=" << reader.format() << " size=" << size.width() << 'x' << size.height()
          << " images=" << reader.imageCount() << " animation=" << yes_no(reader.supportsAnimation());
    const QImage image = reader.read();
    if (image.isNull()) {
        out() << " unread: " << reader.errorString() << '\n';
        return 1;
    }
    out() << " image=" << (image.format() == QImage::Format_Indexed8 ? "indexed8" : "other") << ' ' << image.width()
          << 'x' << image.height() << " dpm=" << image.dotsPerMeterX() << 'x' << image.dotsPerMeterY()
          << " colours=" << hex_colours(image) << '\n';
    return write_ppm(image, ppm) ? 0 : 1;
}

int write_picture(const QString& input, const QString& output, const QString& sub_type, const QString& format) {
    const QImage image(input);
    if (image.isNull()) return 1;
    QImageWriter writer(output);
    if (format != QLatin1String("-")) writer.setFormat(format.toLatin1());
    if (sub_type != QLatin1String("-")) writer.setSubType(sub_type.toLatin1());
    if (writer.write(image)) {
        out() << "written\n";
        return 0;
    }
    out() << "refused: " << writer.errorString() << '\n';
    return kRefused;
}

} // namespace

int main(int argc, char** argv) {
    const QGuiApplication application(argc, argv);
    const QStringList words = QGuiApplication::arguments().mid(1);
    if (words.size() == 1 && words[0] == QLatin1String("formats")) return list_formats();
    if (words.size() == 4 && words[0] == QLatin1String("read")) return read_picture(words[1], words[2], words[3]);
    if (words.size() == 5 && words[0] == QLatin1String("write"))
        return write_picture(words[1], words[2], words[3], words[4]);
    std::fputs(
        "usage: qt_image_test formats | read name|content|stdin FILE OUT.ppm | write IN OUT SUB-TYPE|- "
        "FORMAT|-\n",
        stderr);
    return 1;
}
