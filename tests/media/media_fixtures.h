// The committed MP3 fixtures of tests/data and helpers that tag their audio anew.
#pragma once

#include "support/temp_tree.h"

#include <QByteArray>
#include <QString>

namespace velmor::test {

inline QString dataFile(const QString& name) {
    return QStringLiteral(VELMOR_TEST_DATA "/") + name;
}

inline QByteArray dataBytes(const QString& name) {
    const QByteArray bytes = TempTree::readFile(dataFile(name));
    if (bytes.isEmpty())
        ADD_FAILURE() << "missing fixture " << name.toStdString();
    return bytes;
}

// Three seconds of CBR audio (with a LAME Info frame) and no tags.
inline QByteArray toneAudio() {
    return dataBytes(QStringLiteral("tone.mp3"));
}

// An MP3 file: the tag bytes, the tone's audio, then the ID3v1 tag bytes.
inline QString writeMp3(const TempTree& tree, const QString& relative, const QByteArray& tag,
                        const QByteArray& id3v1 = {}) {
    return tree.writeFile(relative, tag + toneAudio() + id3v1);
}

} // namespace velmor::test
