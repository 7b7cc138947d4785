// SPDX-License-Identifier: MIT
// The desktop tests' KDE program: asks KIO for the previews of files, as
// KDE's file manager does (KIO::PreviewJob, with the preview plugins that
// are on by default), and writes each as a PPM file, for desktop-test to
// hold to the program.
//
//   kio_preview_test SIZE FILE OUT.ppm [FILE OUT.ppm]...
//
// Prints a line for each file, "preview FILE W x H" or "failed FILE", and
// exits with 0 when every file has its preview, else 2; 1 on any other
// failure.
#include <KFileItem>
#include <KIO/PreviewJob>

#include <QApplication>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QPixmap>
#include <QTextStream>
#include <QUrl>

#include "qt_ppm.hpp"

namespace {

constexpr int kNotAll = 2;

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    const QStringList words = QApplication::arguments().mid(1);
    if (words.size() < 3 || words.size() % 2 != 1) {
        QTextStream(stderr) << "usage: kio_preview_test SIZE FILE OUT.ppm [FILE OUT.ppm]...\n";
        return 1;
    }
    const int size = words[0].toInt();
    KFileItemList items;
    QHash<QUrl, QString> outputs;
    for (int n = 1; n < words.size(); n += 2) {
        const QUrl url = QUrl::fromLocalFile(words[n]);
        items.append(KFileItem(url));
        outputs.insert(url, words[n + 1]);
    }
    QTextStream out(stdout);
    int previews = 0;
    bool written = true;
    auto* job = KIO::filePreview(items, QSize(size, size));
    QObject::connect(job, &KIO::PreviewJob::gotPreview, [&](const KFileItem& item, const QPixmap& preview) {
        out << "preview " << item.localPath() << ' ' << preview.width() << " x " << preview.height() << '\n';
        written = write_ppm(preview.toImage(), outputs.value(item.url())) && written;
        ++previews;
    });
    QObject::connect(job, &KIO::PreviewJob::failed,
                     [&](const KFileItem& item) { out << "failed " << item.localPath() << '\n'; });
    QObject::connect(job, &KJob::result, &application, &QCoreApplication::quit);
    application.exec();
    if (!written) return 1;
    return previews == items.size() ? 0 : kNotAll;
}
