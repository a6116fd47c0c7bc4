// Builds ID3v2 and ID3v1 tags byte by byte, including tags that tagging tools refuse to write
// (empty frames, odd flags, sizes that lie). Header only, so benchmarks can use it too.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <utility>

namespace velmor::test {

enum class TextEncoding : char { Latin1 = 0, Utf16 = 1, Utf16BigEndian = 2, Utf8 = 3 };

inline QByteArray synchsafe(quint32 n) {
    const char bytes[] = {char((n >> 21) & 0x7F), char((n >> 14) & 0x7F), char((n >> 7) & 0x7F),
                          char(n & 0x7F)};
    return QByteArray(bytes, 4);
}

inline QByteArray bigEndianBytes(quint32 n, int count) {
    QByteArray bytes;
    for (int i = count - 1; i >= 0; --i)
        bytes.append(char((n >> (8 * i)) & 0xFF));
    return bytes;
}

inline QByteArray encodeText(const QString& text, TextEncoding encoding) {
    switch (encoding) {
    case TextEncoding::Latin1:
        return text.toLatin1();
    case TextEncoding::Utf16: {
        QByteArray bytes("\xFF\xFE", 2);
        for (QChar c : text)
            bytes.append(char(c.unicode() & 0xFF)).append(char(c.unicode() >> 8));
        return bytes;
    }
    case TextEncoding::Utf16BigEndian: {
        QByteArray bytes;
        for (QChar c : text)
            bytes.append(char(c.unicode() >> 8)).append(char(c.unicode() & 0xFF));
        return bytes;
    }
    case TextEncoding::Utf8:
        return text.toUtf8();
    }
    return {};
}

inline QByteArray terminator(TextEncoding encoding) {
    return encoding == TextEncoding::Utf16 || encoding == TextEncoding::Utf16BigEndian
               ? QByteArray(2, '\0')
               : QByteArray(1, '\0');
}

// Frames in the order added; version 2 takes three-character IDs.
class Id3v2Builder {
public:
    explicit Id3v2Builder(int version) : version_(version) {}

    // Several values are separated by the encoding's zero terminator, as version 2.4 lists them.
    Id3v2Builder& text(const QByteArray& id, const QStringList& values,
                       TextEncoding encoding = TextEncoding::Latin1) {
        QByteArray data(1, char(encoding));
        for (qsizetype i = 0; i < values.size(); ++i) {
            if (i > 0)
                data += terminator(encoding);
            data += encodeText(values[i], encoding);
        }
        return frame(id, data);
    }
    Id3v2Builder& text(const QByteArray& id, const QString& value,
                       TextEncoding encoding = TextEncoding::Latin1) {
        return text(id, QStringList{value}, encoding);
    }

    // "APIC" (or "PIC" with a three-character format in version 2).
    Id3v2Builder& picture(int pictureType, const QByteArray& mimeOrFormat, const QByteArray& bytes,
                          TextEncoding encoding = TextEncoding::Latin1,
                          const QString& description = {}, quint8 formatFlags = 0) {
        QByteArray data(1, char(encoding));
        data += mimeOrFormat;
        if (version_ > 2)
            data += '\0';
        data += char(pictureType);
        data += encodeText(description, encoding) + terminator(encoding);
        data += bytes;
        return frame(version_ > 2 ? "APIC" : "PIC", data, formatFlags);
    }

    // A frame with its size taken from data, or given (sizes that lie).
    Id3v2Builder& frame(const QByteArray& id, const QByteArray& data, quint8 formatFlags = 0,
                        qint64 claimedSize = -1) {
        const auto size = quint32(claimedSize >= 0 ? claimedSize : data.size());
        body_ += id;
        if (version_ <= 2) {
            body_ += bigEndianBytes(size, 3);
        } else {
            body_ += version_ >= 4 ? synchsafe(size) : bigEndianBytes(size, 4);
            body_ += '\0';
            body_ += char(formatFlags);
        }
        body_ += data;
        return *this;
    }

    Id3v2Builder& raw(const QByteArray& bytes) {
        body_ += bytes;
        return *this;
    }
    Id3v2Builder& padding(int count) { return raw(QByteArray(count, '\0')); }
    Id3v2Builder& flags(quint8 value) {
        flags_ = value;
        return *this;
    }
    // The size written in the header instead of the real one.
    Id3v2Builder& claimSize(quint32 size) {
        claimedSize_ = size;
        return *this;
    }

    QByteArray build() const {
        QByteArray tag("ID3");
        tag += char(version_);
        tag += '\0';
        tag += char(flags_);
        tag += synchsafe(claimedSize_ >= 0 ? quint32(claimedSize_) : quint32(body_.size()));
        return tag + body_;
    }

private:
    int version_;
    quint8 flags_ = 0;
    qint64 claimedSize_ = -1;
    QByteArray body_;
};

// A 128-byte ID3v1 tag; fields are cut or padded with zero bytes to their length.
inline QByteArray id3v1Tag(const QByteArray& title, const QByteArray& artist,
                           const QByteArray& album, const QByteArray& year, quint8 genre = 255) {
    const auto field = [](QByteArray bytes, int size) {
        bytes.truncate(size);
        return bytes + QByteArray(size - bytes.size(), '\0');
    };
    return "TAG" + field(title, 30) + field(artist, 30) + field(album, 30) + field(year, 4) +
           field({}, 30) + char(genre);
}

} // namespace velmor::test
