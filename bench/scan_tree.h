// The tree of tagged MP3 files that the scan benchmarks read: artist folders of ten album
// folders each, about one file in eight a ".qrx", every file one short tone (tests/data/tone.mp3)
// under an ID3v2.3 tag of its own, so 20,000 files are written in seconds. Needs the tests
// folder on the include path. Any thread; nothing here is shared.
#pragma once

#include "support/id3_builder.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <stdexcept>

namespace velmor::bench {

// Writes `files` tagged files into root, spread over `folders` album folders.
inline void generateScanTree(const QString& root, int files, int folders, const QString& tone) {
    QFile toneFile(tone);
    if (!toneFile.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + tone.toStdString());
    const QByteArray audio = toneFile.readAll();
    for (int i = 0; i < files; ++i) {
        const int folder = i % folders;
        const int number = i / folders + 1;
        const QString artist = QString("Artist %1").arg(folder / 10, 3, 10, QChar('0'));
        const QString album = QString("Album %1").arg(folder, 4, 10, QChar('0'));
        const QString dir = QString("%1/%2/%3").arg(root, artist, album);
        if (number == 1)
            QDir().mkpath(dir);
        const QByteArray tag = test::Id3v2Builder(3)
                                   .text("TIT2", QString("Title %1").arg(i))
                                   .text("TPE1", artist)
                                   .text("TALB", album)
                                   .text("TRCK", QString("%1/%2").arg(number).arg(8))
                                   .text("TYER", QString::number(1960 + folder % 60))
                                   .text("TCON", QString("(%1)").arg(folder % 148))
                                   .text("TLEN", QString::number(180000 + i % 60000))
                                   .padding(256)
                                   .build();
        const char* extension = i % 8 == 7 ? "qrx" : "mp3";
        QFile file(QString("%1/%2 Title %3.%4")
                       .arg(dir)
                       .arg(number, 2, 10, QChar('0'))
                       .arg(i)
                       .arg(extension));
        if (!file.open(QIODevice::WriteOnly) ||
            file.write(tag + audio) != tag.size() + audio.size())
            throw std::runtime_error("cannot write " + file.fileName().toStdString());
    }
}

} // namespace velmor::bench
