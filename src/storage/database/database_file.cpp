#include "storage/database/database_file.h"

#include "base/text_codec.h"
#include "library/text_functions.h"
#include "storage/xml/xml_stream_error.h"
#include "storage/xml/xml_writer.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDate>
#include <QFile>
#include <QFileDevice>
#include <QFileInfo>
#include <QHash>
#include <QScopeGuard>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <optional>
#include <unistd.h>
#include <vector>

namespace velmor {

namespace {

const QString kComment = QStringLiteral("hooray");

const QString kHashs = QStringLiteral("Hashs");
const QString kHashItem = QStringLiteral("HashItem");
const QString kHash = QStringLiteral("Hash");
const QString kPath = QStringLiteral("Path");
const QString kInfo = QStringLiteral("Info");
const QString kAutoManage = QStringLiteral("AutoManage");
const QString kSearchPath = QStringLiteral("SearchPath");
const QString kTracks = QStringLiteral("Tracks");
const QString kTrack = QStringLiteral("Track");
const QString kTrackName = QStringLiteral("TrkNm");
const QString kArtist = QStringLiteral("Arst");
const QString kAlbum = QStringLiteral("Abm");
const QString kGenre = QStringLiteral("Gnr");
const QString kArtID = QStringLiteral("ArtID");
const QString kTrackNum = QStringLiteral("TrkNo");
const QString kPlayCount = QStringLiteral("Pnt");
const QString kTrackLength = QStringLiteral("TrkLgth");
const QString kDateAdded = QStringLiteral("DtAdd");
const QString kYear = QStringLiteral("Yr");

const QString kInternetRadio = QStringLiteral("InternetRadio");
const QString kRadioStation = QStringLiteral("RadioStation");
const QString kDescription = QStringLiteral("Description");
const QString kURL = QStringLiteral("URL");

constexpr int kTrackFieldCount = 11;
// ServiceMain runs for the first item and then after every this many.
constexpr int kServiceEvery = 50;

constexpr qint64 kMsecsPerDay = 86400000;
constexpr qint64 kSecsPerDay = 86400;
constexpr double kDayLimit = 1.0e9; // far beyond any date the text can hold

void callService(const ServiceFunction& service, qsizetype index) {
    if (service && index % kServiceEvery == 0)
        service();
}

bool onMainThread() {
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

// --- date text

void appendDigits(QChar*& out, int value, int width) {
    for (int i = width - 1; i >= 0; --i) {
        out[i] = QChar(char16_t(u'0' + value % 10));
        value /= 10;
    }
    out += width;
}

// Reads width decimal digits at text[at]; false when any is not a digit.
bool readDigits(QStringView text, qsizetype at, int width, int* value) {
    int v = 0;
    for (int i = 0; i < width; ++i) {
        const char16_t c = text[at + i].unicode();
        if (c < u'0' || c > u'9')
            return false;
        v = v * 10 + (c - u'0');
    }
    *value = v;
    return true;
}

// --- loading

// Shared names by text, for one file. Open addressing over the handles themselves, in one
// block: a table of nodes would leave a hole per text between the file's tracks when it is freed,
// and those holes stay in the loader thread's heap for good.
class NameTable {
public:
    // The name of this text, made by make() the first time. The reference lasts until the next
    // call.
    template <class Make> const SharedName& find(const QString& text, Make make) {
        if ((count_ + 1) * 2 > slots_.size())
            grow();
        const size_t mask = slots_.size() - 1;
        const size_t hash = qHash(text);
        for (size_t i = hash & mask;; i = (i + 1) & mask) {
            Slot& slot = slots_[i];
            if (!slot.used) {
                slot = {make(), hash, true};
                ++count_;
                return slot.name;
            }
            if (slot.hash == hash && slot.name.text() == text)
                return slot.name;
        }
    }

private:
    struct Slot {
        SharedName name;
        size_t hash = 0;
        bool used = false;
    };

    void grow() {
        std::vector<Slot> old(std::max<size_t>(slots_.size() * 2, 256));
        old.swap(slots_);
        const size_t mask = slots_.size() - 1;
        for (Slot& slot : old) {
            if (!slot.used)
                continue;
            size_t i = slot.hash & mask;
            while (slots_[i].used)
                i = (i + 1) & mask;
            slots_[i] = std::move(slot);
        }
    }

    std::vector<Slot> slots_;
    size_t count_ = 0;
};

// Tracks of one album share their artist, album, genre and art texts. One shared copy of each
// distinct text (and of its shadow) per load keeps a library of 100,000 tracks from holding
// hundreds of thousands of equal strings.
class TextPool {
public:
    // The shared entry of a name and its shadow, looked up once per distinct text of the file.
    const SharedName& name(const QString& text) {
        return names_.find(text, [&] { return SharedName(text, LowerCaseShadow(text)); });
    }
    const SharedName& text(const QString& text) {
        return texts_.find(text, [&] { return SharedName(text, QString()); });
    }

    // The shared folder of a path; the tracks of a folder mostly follow each other.
    const SharedName& folder(QStringView folder) {
        if (folder != lastFolder_.text())
            lastFolder_ = SharedName(folder.toString(), QString());
        return lastFolder_;
    }

private:
    SharedName lastFolder_;
    NameTable names_;
    NameTable texts_;
};

// What one document adds to a collection, gathered first and added in one go, so that both
// readers add exactly the same and neither adds anything from a file that turns out malformed.
struct DatabaseParts {
    std::vector<std::unique_ptr<TTrack>> tracks;
    std::vector<std::pair<QString, QString>> hashes; // LastKnownHash, FolderPath
    std::optional<bool> autoManage;
    std::optional<QString> searchPath;
    QString stopReason; // why reading stopped at a track; empty when it did not
};

void addParts(DatabaseParts& parts, TMusicLists& list) {
    for (const auto& [hash, folder] : parts.hashes)
        list.HashList.AddItem(folder, hash);
    if (parts.autoManage)
        list.AutoManage = *parts.autoManage;
    if (parts.searchPath)
        list.SearchPath = *parts.searchPath;
    for (std::unique_ptr<TTrack>& track : parts.tracks) {
        track->FTrackIndex = list.TrackList.Count();
        list.TrackList.AddTrack(track.get());
        track.release();
    }
    if (!parts.stopReason.isEmpty())
        throw DatabaseFileError(parts.stopReason);
}

// The texts of a "Track" element's first eleven children, in order.
struct TrackTexts {
    QString field[kTrackFieldCount];
    int count = 0;
};

QString trackProblem(int number, const QString& what) {
    return QStringLiteral("track ") + QString::number(number) + QStringLiteral(": ") + what;
}

bool trackInt(const QString& text, int number, const QString& field, int* value, QString* problem) {
    if (textToInt(text, value))
        return true;
    *problem = trackProblem(number, field + QStringLiteral(" is not a number: \"") + text + u'"');
    return false;
}

// Builds the whole track before anyone sees it, so a track that cannot be read never appears
// half filled. Null, with the reason in problem, when a field does not convert.
std::unique_ptr<TTrack> makeTrack(const TrackTexts& texts, int number, TextPool& pool,
                                  QString* problem) {
    if (texts.count < kTrackFieldCount) {
        *problem = trackProblem(number, QStringLiteral("has ") + QString::number(texts.count) +
                                            QStringLiteral(" fields instead of 11"));
        return nullptr;
    }
    const QString* f = texts.field;
    auto track = std::make_unique<TTrack>();
    if (!trackInt(f[6], number, kTrackNum, &track->FTrackNum, problem) ||
        !trackInt(f[7], number, kPlayCount, &track->FPlayCount, problem) ||
        !trackInt(f[8], number, kTrackLength, &track->FTrackLength, problem))
        return nullptr;
    if (!parseDateText(f[9], &track->FDateAdded)) {
        *problem = trackProblem(number, QStringLiteral("DtAdd is not a date: \"") + f[9] + u'"');
        return nullptr;
    }
    if (!trackInt(f[10], number, kYear, &track->FYear, problem))
        return nullptr;
    track->SetArtist(pool.name(f[1]));
    track->SetAlbum(pool.name(f[2]));
    track->SetGenre(pool.name(f[3]));
    track->SetArtID(pool.text(f[4]));
    const qsizetype cut = f[5].lastIndexOf(u'/') + 1;
    track->SetTrackNameAndPath(f[0], pool.folder(QStringView(f[5]).first(cut)),
                               QStringView(f[5]).sliced(cut));
    return track;
}

// Reads one "Track" into parts; false once reading has to stop.
bool addTrack(const TrackTexts& texts, int number, TextPool& pool, DatabaseParts& parts) {
    std::unique_ptr<TTrack> track = makeTrack(texts, number, pool, &parts.stopReason);
    if (!track)
        return false;
    parts.tracks.push_back(std::move(track));
    return true;
}

// The general reader, on the parsed tree.
void readTree(const TMiniDOMNode& root, DatabaseParts& parts) {
    TextPool pool;
    int number = 0;
    for (const TMiniDOMNode* top = root.FirstChild; top; top = top->NextSibling) {
        if (top->TagName == kHashs) {
            for (const TMiniDOMNode* item = top->FirstChild; item; item = item->NextSibling) {
                if (item->TagName != kHashItem || !item->FirstChild)
                    continue;
                const TMiniDOMNode* second = item->FirstChild->NextSibling;
                parts.hashes.emplace_back(item->FirstChild->Data,
                                          second ? second->Data : QString());
            }
        } else if (top->TagName == kInfo) {
            const TMiniDOMNode* first = top->FirstChild;
            if (first && first->TagName == kAutoManage)
                parts.autoManage = first->Data == u"1";
            const TMiniDOMNode* second = first ? first->NextSibling : nullptr;
            if (second && second->TagName == kSearchPath)
                parts.searchPath = second->Data;
        } else if (top->TagName == kTracks) {
            for (const TMiniDOMNode* item = top->FirstChild; item; item = item->NextSibling) {
                if (item->TagName != kTrack)
                    continue;
                TrackTexts texts;
                for (const TMiniDOMNode* f = item->FirstChild; f && texts.count < kTrackFieldCount;
                     f = f->NextSibling)
                    texts.field[texts.count++] = f->Data;
                if (!addTrack(texts, ++number, pool, parts))
                    return;
            }
        }
    }
}

bool isNameByte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '.' || c == ':';
}

bool isName(QByteArrayView name) {
    return !name.isEmpty() && std::all_of(name.begin(), name.end(), isNameByte);
}

// The element text as the mini XML reader makes it: the whole line decoded as UTF-8 when valid,
// else as Windows-1252, then unescaped. The tags around the text are ASCII, so decoding the text
// alone gives the same, provided it is not taken for the start of a text: UTF-8 decoding drops a
// byte-order mark there, which inside a line is a character like any other.
QString decodeText(QByteArrayView bytes) {
    if (bytes.isEmpty())
        return QString();
    const bool ascii = std::all_of(bytes.begin(), bytes.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    const QString text = ascii ? QString::fromLatin1(bytes)
                               : DecodeSingleByteText('>' + bytes.toByteArray()).sliced(1);
    return bytes.contains('&') ? UnescapeXMLText(text) : text;
}

// The fast reader for files in the shape this program writes them: every line a declaration or
// comment, a start tag, an end tag, or a start tag, text and end tag, with plain names and
// no attributes. For such files the mini XML reader's tree is plain to see, so this reads them
// without building it: in a fraction of the time, and without a tree many times the size of
// the tracks. Anything else (and anything malformed) it declines, adding nothing, and the
// general reader takes over.
class PlainReader {
public:
    explicit PlainReader(DatabaseParts& parts) : parts_(parts) {}

    bool read(QByteArrayView data) {
        const char* p = data.data();
        const char* const end = p + data.size();
        if (data.startsWith("\xEF\xBB\xBF"))
            p += 3;
        while (p < end) {
            const char* lineEnd = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
            const char* next = lineEnd ? lineEnd + 1 : end;
            if (!lineEnd)
                lineEnd = end;
            while (p < lineEnd && static_cast<unsigned char>(*p) <= 32)
                ++p;
            while (lineEnd > p && static_cast<unsigned char>(lineEnd[-1]) <= 32)
                --lineEnd;
            const QByteArrayView line(p, lineEnd - p);
            p = next;
            if (!line.isEmpty() && !readLine(line))
                return false;
        }
        return open_.empty();
    }

private:
    enum class Kind { Other, Hashs, Info, Tracks, HashItem, Track };

    bool readLine(QByteArrayView line) {
        if (line.front() != '<')
            return false;
        if (line.startsWith("<?xml") || line.startsWith("<!--"))
            return line.indexOf('>') == line.size() - 1;
        if (line.startsWith("</")) {
            if (line.back() != '>' || open_.empty() ||
                line.sliced(2, line.size() - 3) != open_.back())
                return false;
            closeElement();
            return true;
        }
        const qsizetype gt = line.indexOf('>');
        if (gt < 0)
            return false;
        const QByteArrayView name = line.sliced(1, gt - 1);
        if (!isName(name))
            return false;
        if (gt == line.size() - 1) {
            openElement(name, false, {});
            return true;
        }
        // "<name>text</name>": the text holds no "<" and no ">".
        const QByteArrayView rest = line.sliced(gt + 1);
        const qsizetype lt = rest.indexOf('<');
        if (lt < 0 || rest.size() - lt != name.size() + 3 || rest[lt + 1] != '/' ||
            rest.back() != '>' || rest.sliced(lt + 2, name.size()) != name)
            return false;
        const QByteArrayView text = rest.first(lt);
        if (text.contains('>'))
            return false;
        openElement(name, true, text);
        closeElement();
        return true;
    }

    // text: the element's text when it is written on one line; it only matters for the few
    // elements whose text is read.
    void openElement(QByteArrayView name, bool oneLine, QByteArrayView text) {
        const size_t depth = open_.size() + 1;
        Kind kind = Kind::Other;
        if (depth == 1) {
            kind = name == "Hashs"    ? Kind::Hashs
                   : name == "Info"   ? Kind::Info
                   : name == "Tracks" ? Kind::Tracks
                                      : Kind::Other;
            infoChildren_ = 0;
        } else if (depth == 2 && !stopped_) {
            const Kind parent = kinds_[0];
            if (parent == Kind::Tracks && name == "Track") {
                kind = Kind::Track;
                texts_.count = 0;
            } else if (parent == Kind::Hashs && name == "HashItem") {
                kind = Kind::HashItem;
                texts_.count = 0;
            } else if (parent == Kind::Info) {
                const int index = infoChildren_++;
                if (index == 0 && name == "AutoManage")
                    parts_.autoManage = oneLine && decodeText(text) == u"1";
                else if (index == 1 && name == "SearchPath")
                    parts_.searchPath = decodeText(text);
            }
        } else if (depth == 3 && !stopped_) {
            const Kind parent = kinds_[1];
            const int wanted = parent == Kind::Track      ? kTrackFieldCount
                               : parent == Kind::HashItem ? 2
                                                          : 0;
            if (texts_.count < wanted)
                texts_.field[texts_.count++] = decodeText(text);
        }
        open_.push_back(name);
        kinds_.push_back(kind);
    }

    void closeElement() {
        const Kind kind = kinds_.back();
        open_.pop_back();
        kinds_.pop_back();
        if (stopped_)
            return;
        if (kind == Kind::Track) {
            if (!addTrack(texts_, ++number_, pool_, parts_))
                stopped_ = true;
        } else if (kind == Kind::HashItem && texts_.count > 0) {
            parts_.hashes.emplace_back(texts_.field[0],
                                       texts_.count > 1 ? texts_.field[1] : QString());
        }
    }

    DatabaseParts& parts_;
    TextPool pool_;
    std::vector<QByteArrayView> open_; // names of the open elements, outermost first
    std::vector<Kind> kinds_;
    TrackTexts texts_; // of the HashItem or Track being read
    int infoChildren_ = 0;
    int number_ = 0;
    bool stopped_ = false;
};

// --- saving

struct TrackRecord {
    QString name, artist, album, genre, artID, path;
    int trackNum, playCount, trackLength, year;
    double dateAdded;
};

// What a database save writes, copied from the collection in one go. QString copies share their
// data, so this costs a few pointers per track.
struct DatabaseRecord {
    std::vector<std::pair<QString, QString>> hashes; // LastKnownHash, FolderPath
    bool autoManage = false;
    QString searchPath;
    std::vector<TrackRecord> tracks;
};

DatabaseRecord copyDatabase(const TMusicLists& list) {
    DatabaseRecord record;
    record.hashes.reserve(size_t(list.HashList.Count()));
    for (const THashItem* item : list.HashList)
        record.hashes.emplace_back(item->LastKnownHash, item->FolderPath);
    record.autoManage = list.AutoManage;
    record.searchPath = list.SearchPath;
    record.tracks.reserve(size_t(list.TrackList.Count()));
    for (const TTrack* t : list.TrackList)
        record.tracks.push_back({t->FTrackName(), t->FArtist(), t->FAlbum(), t->FGenre(),
                                 t->FArtID(), t->FPath(), t->FTrackNum, t->FPlayCount,
                                 t->FTrackLength, t->FYear, t->FDateAdded});
    return record;
}

// The lines of a track are about this long on average; reserving once spares the regrowth of
// a buffer of many megabytes.
constexpr qsizetype kBytesPerTrackGuess = 400;

// A number as text in a string kept for the purpose: once the writer has let go of it, the next
// number reuses its storage instead of allocating.
class NumberText {
public:
    const QString& operator()(int value) {
        char16_t digits[12];
        int n = 0;
        unsigned magnitude = value < 0 ? 0u - unsigned(value) : unsigned(value);
        do {
            digits[n++] = char16_t(u'0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude != 0);
        if (value < 0)
            digits[n++] = u'-';
        text_.resize(n); // shrinking keeps the storage
        QChar* out = text_.data();
        for (int i = 0; i < n; ++i)
            out[i] = QChar(digits[n - 1 - i]);
        return text_;
    }

private:
    QString text_;
};

QByteArray renderRecord(const DatabaseRecord& record, const ServiceFunction& service) {
    QByteArray bytes;
    bytes.reserve(qsizetype(record.tracks.size()) * kBytesPerTrackGuess + 4096);
    QBuffer buffer(&bytes);
    TXMLWriter writer;
    writer.XMLStartDocument(buffer, kComment);
    writer.XMLOpenElement(kHashs);
    for (size_t i = 0; i < record.hashes.size(); ++i) {
        callService(service, qsizetype(i));
        writer.XMLOpenElement(kHashItem);
        writer.XMLWriteElement(kHash, record.hashes[i].first);
        writer.XMLWriteElement(kPath, record.hashes[i].second);
        writer.XMLCloseElement(kHashItem);
    }
    writer.XMLCloseElement(kHashs);
    writer.XMLOpenElement(kInfo);
    writer.XMLWriteBoolElement(kAutoManage, record.autoManage);
    writer.XMLWriteElement(kSearchPath, record.searchPath);
    writer.XMLCloseElement(kInfo);
    writer.XMLOpenElement(kTracks);
    NumberText number;
    for (size_t i = 0; i < record.tracks.size(); ++i) {
        callService(service, qsizetype(i));
        const TrackRecord& t = record.tracks[i];
        writer.XMLOpenElement(kTrack);
        writer.XMLWriteElement(kTrackName, t.name);
        writer.XMLWriteElement(kArtist, t.artist);
        writer.XMLWriteElement(kAlbum, t.album);
        writer.XMLWriteElement(kGenre, t.genre);
        writer.XMLWriteElement(kArtID, t.artID);
        writer.XMLWriteElement(kPath, t.path);
        writer.XMLWriteElement(kTrackNum, number(t.trackNum));
        writer.XMLWriteElement(kPlayCount, number(t.playCount));
        writer.XMLWriteElement(kTrackLength, number(t.trackLength));
        writer.XMLWriteElement(kDateAdded, formatDateText(t.dateAdded));
        writer.XMLWriteElement(kYear, number(t.year));
        writer.XMLCloseElement(kTrack);
    }
    writer.XMLCloseElement(kTracks);
    writer.XMLEndDocument();
    return bytes;
}

// The process-wide turn to write a database or station file: two saves never write at the same
// time. Taken and given back like a mutex, but whoever waits on the main thread keeps processing
// events, and it may be given back on another thread than the one that took it.
class WriteTurn {
public:
    void take() {
        std::unique_lock lock(mutex_);
        const bool mainThread = onMainThread();
        while (busy_) {
            if (mainThread) {
                // Nothing holds the turn while processing events, so the holder is a worker
                // that will give it back.
                lock.unlock();
                QCoreApplication::processEvents();
                lock.lock();
                if (!busy_)
                    break;
            }
            given_.wait_for(lock, std::chrono::milliseconds(10));
        }
        busy_ = true;
    }
    void giveBack() {
        {
            const std::lock_guard lock(mutex_);
            busy_ = false;
        }
        given_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable given_;
    bool busy_ = false;
};

WriteTurn writeTurn;
// The most recent data that reached each file, by save number; only used while holding the turn.
QHash<QString, quint64> writtenVersion;
std::atomic<quint64> nextVersion{1};

[[noreturn]] void failSave(const QString& path, const QString& step, int error) {
    throw DatabaseFileError(QStringLiteral("cannot ") + step + QStringLiteral(" ") + path +
                            QStringLiteral(": ") + qt_error_string(error));
}

void writeAll(int fd, const QByteArray& bytes, const QString& path) {
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, size_t(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            failSave(path, QStringLiteral("write"), errno);
        }
        data += n;
        left -= n;
    }
}

// Writes bytes to path + ".new", flushes it to disk and renames it over path, so that a crash
// or power cut at any moment leaves either the old file or the new one, never an empty or
// partial one. version orders saves of the same path by when they read their data.
void replaceFile(const QString& path, const QByteArray& bytes, quint64 version) {
    writeTurn.take();
    const auto giveBack = qScopeGuard([] { writeTurn.giveBack(); });
    if (writtenVersion.value(path, 0) > version)
        return; // a save that read newer data has already written this file
    const QString tempPath = path + kNewFileSuffix;
    const QByteArray target = QFile::encodeName(path);
    const QByteArray temp = QFile::encodeName(tempPath);
    if (::unlink(temp.constData()) != 0 && errno != ENOENT)
        failSave(tempPath, QStringLiteral("delete"), errno);
    // O_EXCL after the unlink: never follow whatever may have appeared at that name.
    const int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        failSave(tempPath, QStringLiteral("create"), errno);
    try {
        writeAll(fd, bytes, tempPath);
        if (::fsync(fd) != 0)
            failSave(tempPath, QStringLiteral("flush"), errno);
    } catch (...) {
        ::close(fd);
        throw;
    }
    if (::close(fd) != 0)
        failSave(tempPath, QStringLiteral("close"), errno);
    if (::rename(temp.constData(), target.constData()) != 0) {
        const int error = errno;
        ::unlink(temp.constData()); // a new file nothing will ever read
        failSave(path, QStringLiteral("replace"), error);
    }
    // The rename itself is only durable once the folder is flushed.
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    const int dirFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    writtenVersion.insert(path, version);
}

} // namespace

SaveWriteLock::SaveWriteLock() {
    writeTurn.take();
}

SaveWriteLock::~SaveWriteLock() {
    writeTurn.giveBack();
}

QString formatDateText(double days) {
    qint64 whole = 0;
    qint64 msecs = 0;
    QDate date;
    if (std::isfinite(days) && std::fabs(days) <= kDayLimit) {
        whole = qint64(std::floor(days));
        msecs = std::llround((days - double(whole)) * double(kMsecsPerDay));
        if (msecs >= kMsecsPerDay) {
            ++whole;
            msecs -= kMsecsPerDay;
        }
        date = daysToDate(double(whole));
    }
    if (!date.isValid() || date.year() < 1 || date.year() > 9999) {
        date = daysToDate(0.0);
        msecs = 0;
    }
    const qint64 secs = msecs / 1000;
    QString text(secs != 0 ? 19 : 10, Qt::Uninitialized);
    QChar* out = text.data();
    appendDigits(out, date.day(), 2);
    *out++ = u'/';
    appendDigits(out, date.month(), 2);
    *out++ = u'/';
    appendDigits(out, date.year(), 4);
    if (secs != 0) {
        *out++ = u' ';
        appendDigits(out, int(secs / 3600), 2);
        *out++ = u':';
        appendDigits(out, int(secs / 60 % 60), 2);
        *out++ = u':';
        appendDigits(out, int(secs % 60), 2);
    }
    return text;
}

bool parseDateText(QStringView text, double* days) {
    if (text.size() != 10 && text.size() != 19)
        return false;
    int day = 0, month = 0, year = 0;
    if (!readDigits(text, 0, 2, &day) || text[2] != u'/' || !readDigits(text, 3, 2, &month) ||
        text[5] != u'/' || !readDigits(text, 6, 4, &year))
        return false;
    const QDate date(year, month, day);
    if (!date.isValid())
        return false;
    int secs = 0;
    if (text.size() == 19) {
        int h = 0, m = 0, s = 0;
        if (text[10] != u' ' || !readDigits(text, 11, 2, &h) || text[13] != u':' ||
            !readDigits(text, 14, 2, &m) || text[16] != u':' || !readDigits(text, 17, 2, &s) ||
            h > 23 || m > 59 || s > 59)
            return false;
        secs = (h * 60 + m) * 60 + s;
    }
    *days = dateToDays(date) + double(secs) / double(kSecsPerDay);
    return true;
}

void readDatabase(const TMiniDOMNode& root, TMusicLists& list) {
    DatabaseParts parts;
    readTree(root, parts);
    addParts(parts, list);
}

bool readPlainDatabase(QByteArrayView bytes, TMusicLists& list) {
    DatabaseParts parts;
    if (!PlainReader(parts).read(bytes))
        return false;
    addParts(parts, list);
    return true;
}

void loadDatabase(QIODevice& input, TMusicLists& list) {
    if (!input.isOpen() && !input.open(QIODevice::ReadOnly))
        throw XmlStreamError(QStringLiteral("cannot open the XML document: ") +
                             input.errorString());
    if (!input.isSequential() && !input.seek(0))
        throw XmlStreamError(QStringLiteral("cannot read the XML document: ") +
                             input.errorString());
    QByteArray bytes = input.readAll();
    const auto* file = qobject_cast<QFileDevice*>(&input);
    const bool failed = file && file->error() != QFileDevice::NoError;
    const QString reason = input.errorString();
    input.close();
    if (failed)
        throw XmlStreamError(QStringLiteral("cannot read the XML document: ") + reason);
    if (readPlainDatabase(bytes, list))
        return;
    QBuffer buffer(&bytes);
    readDatabase(*loadMiniDOMOwned(buffer), list);
}

void loadDatabaseFile(const QString& path, TMusicLists& list) {
    QFile file(path);
    loadDatabase(file, list);
}

void readStations(const TMiniDOMNode& root, TInternetRadioStationList& list,
                  const ServiceFunction& service) {
    const TMiniDOMNode* radio = root.FirstChild;
    if (radio && radio->TagName == kInternetRadio) {
        for (const TMiniDOMNode* child = radio->FirstChild; child; child = child->NextSibling) {
            if (service)
                service();
            if (child->TagName != kRadioStation || !child->FirstChild)
                continue;
            const TMiniDOMNode* second = child->FirstChild->NextSibling;
            list.AddStation(child->FirstChild->Data, second ? second->Data : QString(), -1);
        }
    }
    list.SortStations();
}

void loadStationFile(const QString& path, TInternetRadioStationList& list,
                     const ServiceFunction& service) {
    QFile file(path);
    if (!file.exists())
        return;
    const MiniDOMPtr root = loadMiniDOMOwned(file);
    readStations(*root, list, service);
}

QByteArray renderDatabase(const TMusicLists& list, const ServiceFunction& service) {
    return renderRecord(copyDatabase(list), service);
}

QByteArray renderStations(const TInternetRadioStationList& list, const ServiceFunction& service) {
    std::vector<std::pair<QString, QString>> stations;
    stations.reserve(size_t(list.Count()));
    for (const TInternetRadioStation* station : list)
        stations.emplace_back(station->Description, station->URL);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    TXMLWriter writer;
    writer.XMLStartDocument(buffer, kComment);
    writer.XMLOpenElement(kInternetRadio);
    for (size_t i = 0; i < stations.size(); ++i) {
        callService(service, qsizetype(i));
        writer.XMLOpenElement(kRadioStation);
        writer.XMLWriteElement(kDescription, stations[i].first);
        writer.XMLWriteElement(kURL, stations[i].second);
        writer.XMLCloseElement(kRadioStation);
    }
    writer.XMLCloseElement(kInternetRadio);
    writer.XMLEndDocument();
    return bytes;
}

void saveDatabaseFile(const QString& path, const TMusicLists& list,
                      const ServiceFunction& service) {
    const quint64 version = nextVersion.fetch_add(1);
    const QByteArray bytes = renderDatabase(list, service);
    replaceFile(path, bytes, version);
}

void saveStationFile(const QString& path, const TInternetRadioStationList& list,
                     const ServiceFunction& service) {
    const quint64 version = nextVersion.fetch_add(1);
    const QByteArray bytes = renderStations(list, service);
    replaceFile(path, bytes, version);
}

} // namespace velmor
