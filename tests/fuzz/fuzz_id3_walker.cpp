// Feeds arbitrary bytes to the ID3 picture walker as the start of an MP3 file: the tag header,
// the undoing of unsynchronisation, the frame walk and the picture frame split. Every frame
// and picture it reports must lie within the bytes given.
#include "storage/scan/id3_picture_walker.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArrayView input(reinterpret_cast<const char*>(data), qsizetype(size));
    if (velmor::Id3TagBodySize(input) == 0)
        return 0;
    const QByteArray tag = velmor::ResynchroniseId3Tag(input);
    if (tag.size() > input.size())
        std::abort();
    for (const velmor::Id3PictureFrame& frame : velmor::FindId3PictureFrames(tag)) {
        if (frame.dataStart < velmor::kId3HeaderSize || frame.dataStart > frame.frameEnd ||
            frame.frameEnd > tag.size())
            std::abort();
        const QByteArrayView frameData =
            QByteArrayView(tag).sliced(frame.dataStart, frame.frameEnd - frame.dataStart);
        const auto content = velmor::ParsePictureFrame(frameData, frame.kind);
        if (content && (content->picture.data() < frameData.data() ||
                        content->picture.data() + content->picture.size() >
                            frameData.data() + frameData.size()))
            std::abort();
    }
    return 0;
}
