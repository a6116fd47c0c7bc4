// A long real MP3 for the streaming benchmarks: ten seconds of tones encoded once with lame
// (no info frame, so copies join into one clean frame stream) and repeated to the length
// asked for. Made once in the temporary folder and kept for later runs.
#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>

#include <stdexcept>

namespace velmor::bench {

inline QString LongMp3(int minutes) {
    const QString path = QDir::tempPath() + QStringLiteral("/velmor-bench-%1min.mp3").arg(minutes);
    if (QFileInfo(path).size() > 0)
        return path;
    const QString wav = QDir::tempPath() + "/velmor-bench-tone.wav";
    const QString piece = QDir::tempPath() + "/velmor-bench-tone.mp3";
    if (QProcess::execute("sox", {"-R", "-D", "-n", "-r", "44100", "-c", "2", "-b", "16", wav,
                                  "synth", "10", "sine", "440", "sine", "554", "gain", "-6"}) !=
            0 ||
        QProcess::execute("lame", {"--quiet", "-t", "-b", "128", wav, piece}) != 0)
        throw std::runtime_error("sox and lame are needed to make the benchmark's MP3");
    QFile in(piece);
    QFile out(path + ".part");
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly))
        throw std::runtime_error("cannot write " + path.toStdString());
    const QByteArray tenSeconds = in.readAll();
    for (int i = 0; i < minutes * 6; ++i)
        out.write(tenSeconds);
    out.close();
    QFile::remove(wav);
    QFile::remove(piece);
    if (!QFile::rename(path + ".part", path))
        throw std::runtime_error("cannot write " + path.toStdString());
    return path;
}

} // namespace velmor::bench
