// SPDX-License-Identifier: MIT
// The desktop tests' Qt programs write what Qt gives them as PPM files, which
// desktop-test compares with netpbm's reading of the program's BMP files.
#pragma once

#include <QFile>
#include <QImage>
#include <QString>

inline bool write_ppm(const QImage& image, const QString& path) {
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    file.write(QStringLiteral("P6\n%1 %2\n255\n").arg(rgb.width()).arg(rgb.height()).toLatin1());
    for (int y = 0; y < rgb.height(); ++y)
        file.write(reinterpret_cast<const char*>(rgb.constScanLine(y)), 3 * rgb.width());
    return file.error() == QFileDevice::NoError;
}
