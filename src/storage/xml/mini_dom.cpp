#include "storage/xml/mini_dom.h"

#include "base/text_codec.h"
#include "storage/xml/xml_stream_error.h"

#include <QByteArray>
#include <QStringView>

#include <algorithm>
#include <array>
#include <vector>

namespace velmor {

namespace {

constexpr qint64 kReadChunk = 64 * 1024;

bool isTrimmed(char16_t c) {
    return c <= 32;
}

// Lines of the device: a line ends at LF or at the end of the stream; the trailing LF does not
// start another line, so "a\n" is one line and an empty stream has none.
class LineSource {
public:
    explicit LineSource(QIODevice& input) : input_(input) {}

    // The next line's bytes, trimmed of bytes up to 32 at both ends (which also drops the CR of
    // a CR LF ending). False at the end of the stream.
    bool next(QByteArray& line) {
        if (!primed_)
            prime();
        for (;;) {
            const qsizetype lf = buffer_.indexOf('\n', start_ + scanned_);
            if (lf >= 0) {
                take(lf, lf + 1, line);
                return true;
            }
            scanned_ = buffer_.size() - start_;
            if (!fill()) {
                if (start_ >= buffer_.size())
                    return false;
                take(buffer_.size(), buffer_.size(), line);
                return true;
            }
        }
    }

private:
    // A UTF-8 byte-order mark at the very start would otherwise become text of the first
    // line; the files never need one, and skipping it is harmless.
    void prime() {
        primed_ = true;
        while (buffer_.size() < 3 && fill()) {
        }
        if (buffer_.startsWith("\xEF\xBB\xBF"))
            start_ = 3;
    }

    void take(qsizetype end, qsizetype nextStart, QByteArray& line) {
        qsizetype b = start_;
        qsizetype e = end;
        const auto* p = reinterpret_cast<const unsigned char*>(buffer_.constData());
        while (b < e && p[b] <= 32)
            ++b;
        while (e > b && p[e - 1] <= 32)
            --e;
        line = buffer_.mid(b, e - b);
        start_ = nextStart;
        scanned_ = 0;
    }

    // Appends one chunk; false at the end of the stream.
    bool fill() {
        if (atEnd_)
            return false;
        if (start_ > 0) {
            buffer_.remove(0, start_);
            start_ = 0;
        }
        const qsizetype old = buffer_.size();
        if (buffer_.capacity() < old + kReadChunk)
            buffer_.reserve(std::max<qsizetype>(old + kReadChunk, 2 * buffer_.capacity()));
        buffer_.resize(old + kReadChunk);
        const qint64 n = input_.read(buffer_.data() + old, kReadChunk);
        if (n < 0) {
            buffer_.resize(old);
            throw XmlStreamError(QStringLiteral("cannot read the XML document: ") +
                                 input_.errorString());
        }
        buffer_.resize(old + n);
        if (n == 0)
            atEnd_ = true;
        return n > 0;
    }

    QIODevice& input_;
    QByteArray buffer_;
    qsizetype start_ = 0;   // first unread byte
    qsizetype scanned_ = 0; // bytes after start_ known to hold no LF
    bool atEnd_ = false;
    bool primed_ = false;
};

enum class TokenKind {
    End,
    Text,
    StartTag,
    StartTagWithAttributes,
    EmptyTag,
    CloseTag,
    Skipped,
    AttributeName,
    AttributeValue,
    EndOfAttributeTag,
    EndOfEmptyAttributeTag,
};

QString lineText(qint64 n) {
    return QStringLiteral("Line ") + QString::number(n) + QStringLiteral(" : ");
}

QString trimmed(QStringView text) {
    qsizetype b = 0;
    qsizetype e = text.size();
    while (b < e && isTrimmed(text[b].unicode()))
        ++b;
    while (e > b && isTrimmed(text[e - 1].unicode()))
        --e;
    return text.mid(b, e - b).toString();
}

// Splits the document into tokens. L, the unread rest of the current line, is line_ from pos_
// on; offsets below are 0-based from pos_.
class Tokenizer {
public:
    explicit Tokenizer(QIODevice& input) : lines_(input) {}

    TokenKind next() {
        last_ = read();
        return last_;
    }
    const QString& text() const { return text_; }
    qint64 lineNumber() const { return lineNumber_; }

private:
    // Where each searched character next occurs at or after pos_ (absolute index, -1 when
    // nowhere in the rest of the line). pos_ only grows within a line, so a search never has
    // to look at a character twice and a long line of many tags is read in linear time.
    enum Searched { kGt, kSlash, kBlank, kEquals, kQuote, kLt, kSearchedCount };
    static constexpr std::array<char16_t, kSearchedCount> kSearchedChar = {u'>', u'/', u' ',
                                                                           u'=', u'"', u'<'};

    qsizetype find(Searched which) {
        qsizetype& at = found_[which];
        if (at == -1)
            return -1;
        if (at < pos_) // not searched yet on this line, or already passed
            at = line_.indexOf(QChar(kSearchedChar[which]), pos_);
        return at == -1 ? -1 : at - pos_;
    }

    qsizetype restSize() const { return line_.size() - pos_; }
    char16_t at(qsizetype i) const { return line_[pos_ + i].unicode(); }
    QStringView rest(qsizetype from, qsizetype length) const {
        return QStringView(line_).mid(pos_ + from, length);
    }
    void skipTo(qsizetype offset) { pos_ += offset; }
    void skipToTrimmed(qsizetype offset) {
        pos_ += offset;
        while (pos_ < line_.size() && isTrimmed(line_[pos_].unicode()))
            ++pos_;
    }

    [[noreturn]] void fail(const QString& what) const {
        throw EFileFormatError(lineText(lineNumber_) + what);
    }
    [[noreturn]] void failGt() const { fail(QStringLiteral("\">\" missing from tag")); }
    [[noreturn]] void failQuote() const { fail(QStringLiteral("quote missing from tag")); }

    bool nextLine() {
        while (lines_.next(bytes_)) {
            ++lineNumber_;
            if (!bytes_.isEmpty()) {
                line_ = DecodeSingleByteText(bytes_);
                pos_ = 0;
                found_.fill(kUnknown);
                return true;
            }
        }
        return false;
    }

    TokenKind read() {
        if (restSize() <= 0 && !nextLine()) {
            text_.clear();
            return TokenKind::End;
        }
        const qsizetype size = restSize();
        if (at(0) == u'<') {
            const qsizetype g = find(kGt);
            if (size >= 2 && at(1) == u'/') {
                if (g < 0)
                    failGt();
                text_ = rest(2, g - 2).toString();
                skipToTrimmed(g + 1);
                return TokenKind::CloseTag;
            }
            if (rest(1, 4) == u"?xml" || rest(1, 3) == u"!--") {
                if (g < 0)
                    failGt();
                text_ = rest(1, g - 1).toString();
                skipTo(g + 1);
                return TokenKind::Skipped;
            }
            if (g < 0)
                failGt();
            const qsizetype s = find(kSlash);
            const qsizetype b = find(kBlank);
            if (b >= 0 && b < g - 2) {
                text_ = trimmed(rest(1, b - 1));
                skipTo(b + 1);
                return TokenKind::StartTagWithAttributes;
            }
            if (s >= 0 && s == g - 1) {
                text_ = trimmed(rest(1, s - 1));
                skipTo(g + 1);
                return TokenKind::EmptyTag;
            }
            text_ = rest(1, g - 1).toString();
            skipTo(g + 1);
            return TokenKind::StartTag;
        }
        if (at(0) == u'>') {
            text_.clear();
            skipToTrimmed(1);
            return TokenKind::EndOfAttributeTag;
        }
        if (size >= 2 && at(0) == u'/' && at(1) == u'>') {
            text_.clear();
            skipToTrimmed(2);
            return TokenKind::EndOfEmptyAttributeTag;
        }
        if (last_ == TokenKind::StartTagWithAttributes || last_ == TokenKind::AttributeValue) {
            const qsizetype e = find(kEquals);
            const qsizetype q = find(kQuote);
            if (q != e + 1)
                failQuote();
            if (e < 0)
                fail(QStringLiteral("\"=\" missing from tag"));
            text_ = UnescapeXMLText(rest(0, e).toString());
            skipToTrimmed(q + 1);
            return TokenKind::AttributeName;
        }
        if (last_ == TokenKind::AttributeName) {
            const qsizetype q = find(kQuote);
            if (q < 0)
                failQuote();
            text_ = UnescapeXMLText(rest(0, q).toString());
            skipToTrimmed(q + 1);
            return TokenKind::AttributeValue;
        }
        const qsizetype p = find(kLt);
        if (p >= 0) {
            text_ = UnescapeXMLText(rest(0, p).toString());
            skipToTrimmed(p);
        } else {
            text_ = UnescapeXMLText(rest(0, size).toString());
            pos_ = line_.size();
        }
        return TokenKind::Text;
    }

    static constexpr qsizetype kUnknown = -2;

    LineSource lines_;
    QByteArray bytes_;
    QString line_;
    qsizetype pos_ = 0;
    std::array<qsizetype, kSearchedCount> found_{};
    qint64 lineNumber_ = 0;
    TokenKind last_ = TokenKind::End;
    QString text_;
};

void appendChild(PMiniDOMNode parent, PMiniDOMNode child) {
    if (parent->LastChild)
        parent->LastChild->NextSibling = child;
    else
        parent->FirstChild = child;
    parent->LastChild = child;
}

PMiniDOMNode newNode(const QString& tagName) {
    auto* node = new TMiniDOMNode;
    node->TagName = tagName;
    return node;
}

// One open element. The tree is built with this explicit stack instead of a recursive descent
// so that a hostile file nested a million levels deep cannot overflow the call stack; the stack
// only grows by one entry per tag read, so memory stays proportional to the input.
struct OpenElement {
    PMiniDOMNode node;
    PMiniDOMNode element = nullptr;   // the last element started directly inside node
    PMiniDOMNode attribute = nullptr; // the last attribute of that element
};

void parseDocument(Tokenizer& tokens, PMiniDOMNode root) {
    std::vector<OpenElement> open;
    open.push_back({root});
    while (!open.empty()) {
        const TokenKind kind = tokens.next();
        OpenElement& top = open.back();
        switch (kind) {
        case TokenKind::Text:
            // A later text line of the same element replaces an earlier one.
            top.node->Data = tokens.text();
            break;
        case TokenKind::StartTag:
        case TokenKind::StartTagWithAttributes:
        case TokenKind::EmptyTag: {
            // Appending before the children are read gives the same tree as appending after:
            // nothing else is added to this node meanwhile.
            const PMiniDOMNode element = newNode(tokens.text());
            appendChild(top.node, element);
            top.element = element;
            if (kind == TokenKind::StartTag)
                open.push_back({element});
            break;
        }
        case TokenKind::CloseTag:
            if (tokens.text() != top.node->TagName)
                throw EFileFormatError(
                    lineText(tokens.lineNumber()) + QStringLiteral("Expected closing tag \"") +
                    top.node->TagName + QStringLiteral("\", but found \"") + tokens.text() + u'"');
            open.pop_back();
            break;
        case TokenKind::AttributeName:
            // An attribute only follows a tag with attributes read at this level, so the
            // element is always there; the checks merely keep a broken invariant from crashing.
            if (top.element) {
                top.attribute = newNode(tokens.text());
                appendChild(top.element, top.attribute);
            }
            break;
        case TokenKind::AttributeValue:
            if (top.attribute)
                top.attribute->Data = tokens.text();
            break;
        case TokenKind::EndOfAttributeTag:
            // A ">" at the start of a line before any element at this level has no tag to
            // finish: it is ignored rather than followed into a missing element.
            if (top.element)
                open.push_back({top.element});
            break;
        case TokenKind::Skipped:
        case TokenKind::EndOfEmptyAttributeTag:
            break;
        case TokenKind::End:
            // The input is over: each open element with a name is an error, the innermost
            // first; unnamed ones (the root, "<>") simply end.
            while (!open.empty()) {
                if (!open.back().node->TagName.isEmpty())
                    throw EFileFormatError(
                        lineText(tokens.lineNumber()) + QStringLiteral("Closing tag \"") +
                        open.back().node->TagName + QStringLiteral("\" not found"));
                open.pop_back();
            }
            break;
        }
    }
}

int hexDigit(QChar c) {
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

// The number of "&#...;": decimal with optional leading blanks and sign, or the XML
// hexadecimal form "x41" that other programs write; anything else reads as 0.
uint referenceNumber(QStringView digits) {
    uint value = 0;
    if (digits.startsWith(u'x') || digits.startsWith(u'X')) {
        if (digits.size() == 1)
            return 0;
        for (const QChar c : digits.sliced(1)) {
            const int d = hexDigit(c);
            if (d < 0)
                return 0;
            value = value * 16 + uint(d);
        }
        return value;
    }
    qsizetype i = 0;
    while (i < digits.size() && digits[i] == u' ')
        ++i;
    bool negative = false;
    if (i < digits.size() && (digits[i] == u'+' || digits[i] == u'-')) {
        negative = digits[i] == u'-';
        ++i;
    }
    if (i == digits.size())
        return 0;
    for (; i < digits.size(); ++i) {
        if (digits[i] < u'0' || digits[i] > u'9')
            return 0;
        value = value * 10 + uint(digits[i].unicode() - u'0');
    }
    return negative ? 0u - value : value;
}

} // namespace

PMiniDOMNode LoadMiniDOM(QIODevice& input) {
    struct Closer {
        QIODevice& device;
        ~Closer() { device.close(); }
    };
    if (!input.isOpen() && !input.open(QIODevice::ReadOnly))
        throw XmlStreamError(QStringLiteral("cannot open the XML document: ") +
                             input.errorString());
    Closer closer{input};
    if (!input.isReadable())
        throw XmlStreamError(QStringLiteral("the XML document is not open for reading"));
    if (!input.isSequential() && !input.seek(0))
        throw XmlStreamError(QStringLiteral("cannot read the XML document: ") +
                             input.errorString());
    MiniDOMPtr root(newNode(QString()));
    Tokenizer tokens(input);
    parseDocument(tokens, root.get());
    return root.release();
}

void FreeMiniDOMChildren(PMiniDOMNode node) {
    if (!node)
        return;
    std::vector<PMiniDOMNode> pending;
    for (PMiniDOMNode child = node->FirstChild; child; child = child->NextSibling)
        pending.push_back(child);
    node->FirstChild = nullptr;
    node->LastChild = nullptr;
    while (!pending.empty()) {
        const PMiniDOMNode current = pending.back();
        pending.pop_back();
        for (PMiniDOMNode child = current->FirstChild; child; child = child->NextSibling)
            pending.push_back(child);
        delete current;
    }
}

void MiniDOMDeleter::operator()(PMiniDOMNode root) const {
    FreeMiniDOMChildren(root);
    delete root;
}

MiniDOMPtr loadMiniDOMOwned(QIODevice& input) {
    return MiniDOMPtr(LoadMiniDOM(input));
}

namespace {
bool needsEscape(char16_t c) {
    return c > 127 || c == u'"' || c == u'&' || c == u'\'' || c == u'<' || c == u'>' ||
           c == u'\n' || c == u'\r';
}
} // namespace

QString EscapeXMLText(const QString& text) {
    // Most values need nothing; they are returned shared, without a copy.
    if (std::none_of(text.begin(), text.end(), [](QChar c) { return needsEscape(c.unicode()); }))
        return text;
    QString out;
    out.reserve(text.size() + text.size() / 8);
    for (const QChar qc : text) {
        const char16_t c = qc.unicode();
        switch (c) {
        case u'"':
            out += u"&quot;";
            break;
        case u'&':
            out += u"&amp;";
            break;
        case u'\'':
            out += u"&apos;";
            break;
        case u'<':
            out += u"&lt;";
            break;
        case u'>':
            out += u"&gt;";
            break;
        // A raw line break would split the element over two lines, and the line-based reader
        // would keep only the last part: a path or title holding one would not survive a
        // save and load.
        case u'\n':
            out += u"&#10;";
            break;
        case u'\r':
            out += u"&#13;";
            break;
        default:
            if (c <= 127) {
                out += qc;
            } else {
                // One UTF-16 code unit at a time: a surrogate pair becomes two references.
                out += u"&#";
                out += QString::number(c);
                out += u';';
            }
        }
    }
    return out;
}

QString UnescapeXMLText(const QString& text) {
    static constexpr std::array<std::pair<QStringView, char16_t>, 5> kEntities = {{
        {u"&lt;", u'<'},
        {u"&gt;", u'>'},
        {u"&amp;", u'&'},
        {u"&apos;", u'\''},
        {u"&quot;", u'"'},
    }};
    const qsizetype n = text.size();
    const QStringView view(text);
    QString out;
    out.reserve(n);
    qsizetype i = 0;
    while (i < n) {
        if (view[i] != u'&') {
            out += view[i];
            ++i;
            continue;
        }
        bool matched = false;
        for (const auto& [entity, c] : kEntities) {
            if (view.mid(i).startsWith(entity)) {
                out += QChar(c);
                i += entity.size();
                matched = true;
                break;
            }
        }
        if (matched)
            continue;
        if (i + 1 < n && view[i + 1] == u'#') {
            // The ";" must come 2 to 7 characters after the "&", so at most five digits:
            // enough for any UTF-16 code unit.
            qsizetype k = 2;
            while (k <= 7 && i + k < n && view[i + k] != u';')
                ++k;
            if (k <= 7 && i + k < n) {
                out += QChar(char16_t(referenceNumber(view.mid(i + 2, k - 2)) & 0xFFFF));
                i += k + 1;
            } else {
                ++i; // drop the "&", keep the "#"
            }
            continue;
        }
        ++i; // an unknown reference loses only its "&"
    }
    return out;
}

} // namespace velmor
