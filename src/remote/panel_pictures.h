// The control panel's built-in pictures as JPEG files: the no-art picture (an empty CD case) and
// the radio picture. Any thread: the bytes are constant data of the program.
#pragma once

#include <QByteArray>

namespace velmor {

QByteArray NoArtPicture();
QByteArray RadioPicture();

} // namespace velmor
