// Decoding of 8-bit text read from files: UTF-8 when the bytes are valid UTF-8, otherwise
// Windows-1252, the single-byte code page the library's files were historically written in.
// Pure functions; any thread.
#pragma once

#include <QByteArrayView>
#include <QString>

namespace velmor {

// True when the bytes form valid UTF-8 (an empty input is valid).
bool IsValidUtf8(QByteArrayView bytes);

// Windows-1252 to UTF-16; the five bytes the code page leaves undefined map to the C1
// control with the same value, so no byte is ever lost.
QString DecodeWindows1252(QByteArrayView bytes);

// UTF-8 when valid, otherwise Windows-1252.
QString DecodeSingleByteText(QByteArrayView bytes);

// Text files from elsewhere (playlists, station playlists): a byte-order mark selects UTF-8,
// UTF-16 little- or big-endian (the mark itself is dropped); without one, DecodeSingleByteText.
QString DecodeTextWithBom(QByteArrayView bytes);

} // namespace velmor
