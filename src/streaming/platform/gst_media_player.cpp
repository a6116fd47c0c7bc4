// The local player's media player on a GStreamer playbin. GStreamer is used nowhere else.
// GStreamer's headers come first: Qt's keyword macros would clash with GLib's field names.
#include <gst/gst.h>

#include "base/main_thread_call.h"
#include "storage/scan/mpeg_duration.h"
#include "streaming/frame_source.h"
#include "streaming/media_player.h"
#include "streaming/mp3_file.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QObject>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>

namespace velmor {

namespace {

constexpr const char* kDefaultAudioSink = "autoaudiosink";
// Opening waits this long for the pipeline to preroll, as a synchronous open does.
constexpr qint64 kOpenTimeoutMs = 5000;
// playbin flags: audio, software volume; no video or subtitles.
constexpr guint kPlayFlagsAudioOnly = 0x2 | 0x10;

// The most of a file read to time it by its frames; past it the time is scaled from that part.
constexpr qint64 kMaxMeasuredBytes = 64 * 1024 * 1024;
constexpr qint64 kId3v1TagBytes = 128;

// The playing time by the file's own frames. The parser cannot tell the duration of a CBR
// stream without a Xing header until it has played a while, and without a length the player
// could not tell the end of the track.
qint64 measuredLengthMs(const QString& path) {
    qint64 start = 0;
    qint64 end = 0;
    {
        const auto source = FileFrameSource::open(path);
        if (!source)
            return 0;
        start = GetID3v2TagLength(*source);
        end = source->size() - (HasID3v1Tag(*source) ? kId3v1TagBytes : 0);
    }
    QFile file(path);
    if (end <= start || !file.open(QIODevice::ReadOnly) || !file.seek(start))
        return 0;
    // Read, not mapped: a file cut short meanwhile must not bring the process down.
    const QByteArray audio = file.read(std::min(end - start, kMaxMeasuredBytes));
    const std::optional<qint64> ms = MpegAudioDurationMs(audio);
    if (!ms || audio.isEmpty())
        return 0;
    if (audio.size() < end - start)
        return qint64(double(*ms) * double(end - start) / double(audio.size()));
    return *ms;
}

bool initialiseGStreamer() {
    static bool ok = false;
    static std::once_flag once;
    std::call_once(once, [] { ok = gst_init_check(nullptr, nullptr, nullptr); });
    return ok;
}

class GstMediaPlayer;

// What the bus handler needs; one per pipeline, freed with the handler.
struct BusContext {
    GstMediaPlayer* player;
    GstElement* pipeline;
    quint64 generation;
};

// Made on the main thread, read on GStreamer's threads and freed wherever GStreamer drops the
// handler: taken under this lock each time, so the hand-over does not rest on GStreamer's own
// locking alone (which ThreadSanitizer cannot see either).
std::mutex& busContextLock() {
    static std::mutex lock;
    return lock;
}

class GstMediaPlayer final : public MediaPlayer {
public:
    ~GstMediaPlayer() override { close(); }

    bool open(const QString& path) override;
    bool play() override;
    bool pause() override;
    bool stop() override;
    bool seek(qint64 positionMs) override;
    qint64 position() const override;
    qint64 length() const override { return length_; }
    Mode mode() const override { return mode_; }

private:
    void close();
    bool setState(GstState state);
    void postNotice(quint64 generation, GstMessageType type);
    void handleMessage(quint64 generation, GstMessageType type);
    static GstBusSyncReply onBusMessage(GstBus* bus, GstMessage* message, gpointer data);

    GstElement* pipeline_ = nullptr;
    // Bus messages are handed to the main thread through queued calls on this object; its
    // destruction drops the ones still queued.
    QObject context_;
    quint64 generation_ = 0; // messages of a closed pipeline are ignored
    qint64 length_ = 0;
    mutable qint64 lastPosition_ = 0;
    Mode mode_ = Mode::NotOpen;
    bool atEnd_ = false;
};

GstBusSyncReply GstMediaPlayer::onBusMessage(GstBus*, GstMessage* message, gpointer data) {
    // Runs on a streaming thread. A bus watch would starve while a handler on the main thread
    // processes events itself, so the message goes over as a queued call instead.
    BusContext copy;
    {
        const std::lock_guard guard(busContextLock());
        copy = *static_cast<const BusContext*>(data);
    }
    const BusContext* context = &copy;
    const GstMessageType type = GST_MESSAGE_TYPE(message);
    const bool fromPipeline = GST_MESSAGE_SRC(message) == GST_OBJECT(context->pipeline);
    if (type == GST_MESSAGE_ERROR) {
        GError* error = nullptr;
        gst_message_parse_error(message, &error, nullptr);
        qWarning("local player: %s", error ? error->message : "playback failed");
        g_clear_error(&error);
    }
    if (type == GST_MESSAGE_ERROR ||
        (fromPipeline && (type == GST_MESSAGE_EOS || type == GST_MESSAGE_ASYNC_DONE)))
        context->player->postNotice(context->generation, type);
    return GST_BUS_DROP;
}

void GstMediaPlayer::postNotice(quint64 generation, GstMessageType type) {
    PostToMainThread(&context_, [this, generation, type] { handleMessage(generation, type); });
}

void GstMediaPlayer::handleMessage(quint64 generation, GstMessageType type) {
    if (generation != generation_ || !pipeline_)
        return;
    if (type == GST_MESSAGE_EOS) {
        atEnd_ = true;
        mode_ = Mode::Stopped;
    } else if (type == GST_MESSAGE_ERROR) {
        // A lost audio device or a stream the decoder gives up on ends the file where it
        // stands: whoever waits for the end of the track must not wait for ever.
        atEnd_ = true;
        mode_ = Mode::Stopped;
    }
    if (onNotice)
        onNotice();
}

void GstMediaPlayer::close() {
    ++generation_;
    if (!pipeline_)
        return;
    gst_element_set_state(pipeline_, GST_STATE_NULL);
    GstBus* bus = gst_element_get_bus(pipeline_);
    gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
    gst_object_unref(bus);
    gst_object_unref(pipeline_);
    pipeline_ = nullptr;
    length_ = 0;
    lastPosition_ = 0;
    mode_ = Mode::NotOpen;
    atEnd_ = false;
}

bool GstMediaPlayer::open(const QString& path) {
    close();
    if (!initialiseGStreamer() || !QFileInfo(path).isFile())
        return false;
    pipeline_ = gst_element_factory_make("playbin", nullptr);
    if (!pipeline_)
        return false;
    gchar* uri = gst_filename_to_uri(QFile::encodeName(path).constData(), nullptr);
    QByteArray sinkDescription = qgetenv("VELMOR_AUDIO_SINK");
    if (sinkDescription.trimmed().isEmpty())
        sinkDescription = kDefaultAudioSink;
    GstElement* sink = gst_parse_bin_from_description(sinkDescription.constData(), TRUE, nullptr);
    if (!uri || !sink) {
        g_free(uri);
        if (sink)
            gst_object_unref(sink);
        close();
        return false;
    }
    g_object_set(pipeline_, "uri", uri, "flags", kPlayFlagsAudioOnly, "audio-sink", sink, nullptr);
    g_free(uri);

    GstBus* bus = gst_element_get_bus(pipeline_);
    BusContext* busContext = nullptr;
    {
        const std::lock_guard guard(busContextLock());
        busContext = new BusContext{this, pipeline_, generation_};
    }
    gst_bus_set_sync_handler(bus, onBusMessage, busContext, [](gpointer data) {
        const std::lock_guard guard(busContextLock());
        delete static_cast<BusContext*>(data);
    });
    gst_object_unref(bus);

    if (gst_element_set_state(pipeline_, GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE ||
        gst_element_get_state(pipeline_, nullptr, nullptr, kOpenTimeoutMs * GST_MSECOND) !=
            GST_STATE_CHANGE_SUCCESS) {
        close();
        return false;
    }
    gint64 duration = 0;
    if (gst_element_query_duration(pipeline_, GST_FORMAT_TIME, &duration) && duration > 0)
        length_ = duration / GST_MSECOND;
    else
        length_ = measuredLengthMs(path);
    mode_ = Mode::Stopped;
    return true;
}

bool GstMediaPlayer::setState(GstState state) {
    return pipeline_ && gst_element_set_state(pipeline_, state) != GST_STATE_CHANGE_FAILURE;
}

bool GstMediaPlayer::play() {
    if (!setState(GST_STATE_PLAYING))
        return false;
    mode_ = Mode::Playing;
    return true;
}

bool GstMediaPlayer::pause() {
    if (!setState(GST_STATE_PAUSED))
        return false;
    mode_ = Mode::Paused;
    return true;
}

bool GstMediaPlayer::stop() {
    if (!setState(GST_STATE_PAUSED))
        return false;
    mode_ = Mode::Stopped;
    return true;
}

bool GstMediaPlayer::seek(qint64 positionMs) {
    if (!pipeline_)
        return false;
    positionMs = std::max<qint64>(positionMs, 0);
    if (length_ > 0 && positionMs >= length_) {
        // Past the end: the file has been played out. Whether the pipeline would report that
        // for a seek beyond its duration depends on the parser, so it is said here.
        setState(GST_STATE_PAUSED);
        atEnd_ = true;
        lastPosition_ = length_;
        postNotice(generation_, GST_MESSAGE_EOS);
        return true;
    }
    atEnd_ = false;
    lastPosition_ = positionMs;
    return gst_element_seek_simple(pipeline_, GST_FORMAT_TIME,
                                   GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                                   positionMs * GST_MSECOND);
}

qint64 GstMediaPlayer::position() const {
    if (atEnd_)
        return std::max(length_, lastPosition_);
    gint64 now = 0;
    if (pipeline_ && gst_element_query_position(pipeline_, GST_FORMAT_TIME, &now) && now >= 0)
        lastPosition_ = now / GST_MSECOND;
    return lastPosition_;
}

} // namespace

std::unique_ptr<MediaPlayer> CreateMediaPlayer() {
    return std::make_unique<GstMediaPlayer>();
}

} // namespace velmor
