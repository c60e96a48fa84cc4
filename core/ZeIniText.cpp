/*
 * Reads the bytes of an INI settings file into a map of full key names and values, and writes such
 * a map back as text. Reading takes two passes with the same line scanner: the first gathers the
 * bytes of each section, the second splits each gathered line at its '=', unescapes key and value
 * and turns the text into a variant. Serialized variants are walked by a checking routine before
 * Qt's stream operator gets them, and a refused one keeps its text. Writing groups the keys by
 * section and runs the inverse escapes, so each escaping routine must stay in step with its
 * unescaping partner. Positions and results travel through reference arguments; many helpers
 * append to what the caller hands them.
 */
#include "core/ZeIniText.h"

#include <QDataStream>
#include <QDateTime>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QTextCodec>
#include <QVector>

#include <algorithm>
#include <cstring>

// Each routine follows its namesake in Qt's own INI reader and writer
// step by step, its quirks included: a file must read exactly as Qt reads
// it, and what is written here must be what Qt would write.

namespace {

const char hexDigits[] = "0123456789ABCDEF";

// ---------------------------------------------------------------- keys

void escapedKey(const QString &key, QByteArray &result)
{
    // Only a first guess at the room needed: an escaped character takes three bytes, or six in the
    // %U form, and the array grows by itself.
    result.reserve(result.size() + key.size() * 3 / 2);
    for (const QChar c : key) {
        uint ch = c.unicode();
        // A slash inside a key is written as a backslash, which unescapedKey turns back. A real
        // backslash falls to the branch for codes up to 0xFF and becomes %5C, so the two stay
        // distinct.
        if (ch == '/') {
            result += '\\';
        } else if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_'
                   || ch == '-' || ch == '.') {
            result += char(ch);
        } else if (ch <= 0xFF) {
            // Two digits, high one first: a space is 0x20, so 32 / 16 gives '2', 32 % 16 gives
            // '0', and the key holds %20.
            result += '%';
            result += hexDigits[ch / 16];
            result += hexDigits[ch % 16];
        } else {
            result += "%U";
            // The digits come out lowest first, hence prepend: 0x20AC yields C, AC, 0AC, 20AC and
            // is written %U20AC. A character beyond 0xFFFF is two QChars and so gets two such
            // codes.
            QByteArray code;
            for (int i = 0; i < 4; ++i) {
                code.prepend(hexDigits[ch % 16]);
                ch >>= 4;
            }
            result += code;
        }
    }
}

// Appends to result without clearing it, since readSection passes the section's prefix in it. A
// broken escape is no error: its '%' is kept as text and reading goes on with the next byte.
void unescapedKey(const QByteArray &key, int from, int to, QString &result)
{
    int i = from;
    while (i < to) {
        int ch = uchar(key.at(i));
        if (ch == '\\') {
            result += QLatin1Char('/');
            ++i;
            continue;
        }
        // A '%' in the last place stands for itself; this test also keeps the look at key.at(i +
        // 1) below inside the range.
        if (ch != '%' || i == to - 1) {
            result += QLatin1Char(char(ch));
            ++i;
            continue;
        }
        int digits = 2;
        int first = i + 1;
        if (key.at(i + 1) == 'U') {
            ++first;
            digits = 4;
        }
        // The digits must end by to. For "a%4", first is 2 and 2 + 2 exceeds 3, so the '%' is kept
        // and the '4' follows as an ordinary character.
        if (first + digits > to) {
            result += QLatin1Char('%');
            ++i;
            continue;
        }
        bool ok = false;
        ch = key.mid(first, digits).toInt(&ok, 16);
        if (!ok) {
            result += QLatin1Char('%');
            ++i;
            continue;
        }
        result += QChar(ushort(ch));
        i = first + digits;
    }
}

// ---------------------------------------------------------------- values

void escapedString(const QString &str, QByteArray &result)
{
    bool needsQuotes = false;
    bool escapeNextIfDigit = false;
    // The array may already hold the key and '=' or earlier list items, so the quoting at the end
    // must look at and enclose only what is added from here.
    const int start = result.size();
    result.reserve(start + str.size() * 3 / 2);
    for (const QChar c : str) {
        const uint ch = c.unicode();
        // Unquoted, a ';' would end the line in readLine and a ',' would split the text into a
        // list in unescapedStringList.
        if (ch == ';' || ch == ',' || ch == '=')
            needsQuotes = true;
        // The reader takes every digit that follows a numeric escape as part of it, so a hex digit
        // right behind one is escaped too: U+00E9 followed by 'a' becomes \xe9\x61. The flag stays
        // set here, which covers a whole run of such digits.
        if (escapeNextIfDigit
            && ((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F'))) {
            result += "\\x" + QByteArray::number(ch, 16);
            continue;
        }
        escapeNextIfDigit = false;
        switch (ch) {
        case '\0':
            result += "\\0";
            escapeNextIfDigit = true;
            break;
        case '\a': result += "\\a"; break;
        case '\b': result += "\\b"; break;
        case '\f': result += "\\f"; break;
        case '\n': result += "\\n"; break;
        case '\r': result += "\\r"; break;
        case '\t': result += "\\t"; break;
        case '\v': result += "\\v"; break;
        case '"':
        case '\\':
            result += '\\';
            result += char(ch);
            break;
        default:
            // Qt's store has no text codec: all but ASCII is escaped.
            if (ch <= 0x1F || ch >= 0x7F) {
                result += "\\x" + QByteArray::number(ch, 16);
                escapeNextIfDigit = true;
            } else {
                result += char(ch);
            }
        }
    }
    // The reader drops spaces around an unquoted value, so a space at either end needs quotes.
    // Tabs need no test, being written as \t. An empty text adds nothing and gets no quotes.
    if (needsQuotes || (start < result.size() && (result.at(start) == ' ' || result.at(result.size() - 1) == ' '))) {
        result.insert(start, '"');
        result += '"';
    }
}

void escapedStringList(const QStringList &strs, QByteArray &result)
{
    // An empty list reads back as one; "" would read as one empty text.
    if (strs.isEmpty()) {
        result += "@Invalid()";
        return;
    }
    for (int i = 0; i < strs.size(); ++i) {
        if (i != 0)
            result += ", ";
        // Quotes are decided for each item alone: the texts a and b,c come out as a, "b,c". The
        // space after the separating comma is skipped on reading.
        escapedString(strs.at(i), result);
    }
}

void chopTrailingSpaces(QString &str, int limit)
{
    // Characters below limit are never cut. In the value a\x20 followed by a plain space, the
    // escape moves the limit to 2, so the plain space at index 2 goes and the escaped one at index
    // 1 stays.
    int n = str.size() - 1;
    QChar ch;
    while (n >= limit && ((ch = str.at(n)) == QLatin1Char(' ') || ch == QLatin1Char('\t')))
        str.truncate(n--);
}

// The text of a value between from and to: one text, or (true) a list.
bool unescapedStringList(const QByteArray &str, int from, int to, QString &stringResult,
                         QStringList &stringListResult, QTextCodec *codec)
{
    // Pairs of the letter after the backslash and the character it gives. \? and \' are accepted
    // here though escapedString does not write them; \0 is absent because the octal branch reads
    // it.
    static const char escapeCodes[][2] = {{'a', '\a'}, {'b', '\b'}, {'f', '\f'},  {'n', '\n'},
                                          {'r', '\r'}, {'t', '\t'}, {'v', '\v'},  {'"', '"'},
                                          {'?', '?'},  {'\'', '\''}, {'\\', '\\'}};
    bool isStringList = false;
    bool inQuotedString = false;
    bool currentValueIsQuoted = false;
    // Unsigned: a long run of digits wraps as Qt's count does, and only its
    // low 16 bits make the character.
    uint escapeVal = 0;
    // From here on the labels are the states of a small machine and i is its position. Each state
    // must test i against to before it reads a byte, as to may lie before the end of the array.
    int i = from;
    char ch;
    int chopLimit;

// Reached at the start of the value, after a list's comma and after a closing quote; blanks at
// these places are not part of the text.
StSkipSpaces:
    while (i < to && ((ch = str.at(i)) == ' ' || ch == '\t'))
        ++i;

StNormal:
    // What stands in the text when this state is entered, such as a character an escape has just
    // produced, is put out of reach of the chopping.
    chopLimit = stringResult.size();
    while (i < to) {
        switch (str.at(i)) {
        case '\\':
            ++i;
            // A lone backslash at the very end gives no character.
            if (i >= to)
                goto end;
            ch = str.at(i++);
            for (const auto &code : escapeCodes) {
                if (ch == code[0]) {
                    stringResult += QLatin1Char(code[1]);
                    goto StNormal;
                }
            }
            if (ch == 'x') {
                escapeVal = 0;
                if (i >= to)
                    goto end;
                // The digit is only looked at, not consumed, so the hex state reads it again. If
                // it is no hex digit, \x alone is dropped and this byte is next read as ordinary
                // text.
                ch = str.at(i);
                if ((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F'))
                    goto StHexEscape;
            } else if (ch >= '0' && ch <= '7') {
                escapeVal = uint(ch - '0');
                goto StOctEscape;
            } else if (ch == '\n' || ch == '\r') {
                // A backslash before a line break joins the two lines: neither the backslash nor
                // the break reaches the text.
                if (i < to) {
                    const char ch2 = str.at(i);
                    // \n, \r, \r\n and \n\r each end a line
                    if ((ch2 == '\n' || ch2 == '\r') && ch2 != ch)
                        ++i;
                }
            }
            // Any other escaped character is dropped.
            chopLimit = stringResult.size();
            break;
        case '"':
            ++i;
            // One quote anywhere in an item turns off the chopping for that whole item, until the
            // next comma outside quotes resets the flag.
            currentValueIsQuoted = true;
            inQuotedString = !inQuotedString;
            if (!inQuotedString)
                goto StSkipSpaces;
            break;
        case ',':
            if (!inQuotedString) {
                if (!currentValueIsQuoted)
                    chopTrailingSpaces(stringResult, chopLimit);
                // The first comma outside quotes turns the value into a list. Each comma closes
                // the item before it, and the last item is added at the end label, so "a," gives
                // two items, the second one empty.
                if (!isStringList) {
                    isStringList = true;
                    stringListResult.clear();
                    stringResult.squeeze();
                }
                stringListResult.append(stringResult);
                stringResult.clear();
                currentValueIsQuoted = false;
                ++i;
                goto StSkipSpaces;
            }
            Q_FALLTHROUGH();
        default: {
            // Takes the whole run up to the next backslash, quote or comma. The byte at i is
            // already known to be text, perhaps a comma inside quotes, so the search starts behind
            // it. Decoding in runs keeps multi-byte UTF-8 characters whole, as none of the three
            // stop bytes can occur inside one.
            int j = i + 1;
            while (j < to) {
                ch = str.at(j);
                if (ch == '\\' || ch == '"' || ch == ',')
                    break;
                ++j;
            }
            if (codec) {
                stringResult += codec->toUnicode(str.constData() + i, j - i);
            } else {
                // Without a codec every byte becomes the character of the same number, so 0xE9
                // gives U+00E9.
                const int n = stringResult.size();
                stringResult.resize(n + (j - i));
                QChar *out = stringResult.data() + n;
                for (int k = i; k < j; ++k)
                    *out++ = QLatin1Char(str.at(k));
            }
            i = j;
        }
        }
    }
    if (!currentValueIsQuoted)
        chopTrailingSpaces(stringResult, chopLimit);
    goto end;

StHexEscape:
    if (i >= to) {
        stringResult += QChar(ushort(escapeVal));
        goto end;
    }
    ch = str.at(i);
    // Folds lower case to upper so that the digit is found in hexDigits: 'a' becomes 'A', at index
    // 10. Only the copy in ch changes; a byte that turns out to be no digit is read again
    // unchanged in the normal state.
    if (ch >= 'a')
        ch -= 'a' - 'A';
    if ((ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'F')) {
        // There is no limit on the number of digits. \x20ac grows through 0x2, 0x20 and 0x20A to
        // 0x20AC.
        escapeVal <<= 4;
        escapeVal += uint(std::strchr(hexDigits, ch) - hexDigits);
        ++i;
        goto StHexEscape;
    }
    stringResult += QChar(ushort(escapeVal));
    goto StNormal;

StOctEscape:
    if (i >= to) {
        stringResult += QChar(ushort(escapeVal));
        goto end;
    }
    ch = str.at(i);
    if (ch >= '0' && ch <= '7') {
        // The same in base 8: \101 grows through 1 and 8 to 65, the letter A.
        escapeVal <<= 3;
        escapeVal += uint(ch - '0');
        ++i;
        goto StOctEscape;
    }
    stringResult += QChar(ushort(escapeVal));
    goto StNormal;

end:
    if (isStringList)
        stringListResult.append(stringResult);
    return isStringList;
}

// ---------------------------------------------------------------- variants

// True when Qt's reader may be given the variant that follows in the
// stream: no count in it is larger than the bytes after it could hold (Qt
// reserves room for a list by its count, gigabytes for a few bytes of
// text), nothing nests deeper than a few levels, and every type in it is
// one whose reading takes no more than its bytes and opens nothing (a time
// zone names a file of the system).
bool variantFits(QDataStream &in, int depth)
{
    if (depth > 16)
        return false;
    QIODevice *device = in.device();
    // Remembered so that leaf can go back and let Qt read the variant whole, its type number
    // included.
    const qint64 start = device->pos();
    quint32 type = 0;
    in >> type;
    if (in.status() != QDataStream::Ok)
        return true; // Qt reads no more than that either
    // Qt 4's numbers of the types, in a stream of Qt 4's version.
    const bool qt4 = in.version() < QDataStream::Qt_5_0;
    // The cases below use Qt 5's numbers, so the old ones are moved first: 130 becomes 33 and 80
    // becomes 79. The tests form one chain so that a number is moved once only.
    if (qt4) {
        if (type == 127)
            type = QMetaType::User;
        else if (type >= 128 && type != QMetaType::User)
            type -= 97;
        else if (type == 75)
            type = QMetaType::QSizePolicy;
        else if (type > 75 && type <= 86)
            type -= 1;
    }
    // Streams from version 4.2 on carry a null flag behind the type. The @Variant( form is read as
    // version 4.0 and has none, the @DateTime( form as 5.6 and has one.
    if (in.version() >= QDataStream::Qt_4_2) {
        qint8 isNull = 0;
        in >> isNull;
    }
    // Reads a plain value with Qt's own operator just to get past it, leaving the stream at the
    // next item of an enclosing list or map.
    const auto leaf = [&] {
        device->seek(start);
        QVariant skipped;
        in >> skipped;
        return true;
    };
    // itemBytes is the least an item can take. A claimed million entries of 4 bytes would need
    // 4,000,000 bytes, so a text with 20 left is refused. The product is made in 64 bits because
    // it could wrap in 32. A count that cannot be read passes, and the loops below then stop on
    // the stream's status.
    const auto count = [&](qint64 itemBytes, quint32 *n) {
        in >> *n;
        return in.status() != QDataStream::Ok || qint64(*n) * itemBytes <= device->bytesAvailable();
    };
    quint32 n = 0;
    switch (type) {
    case QMetaType::UnknownType:
        return leaf();
    case QMetaType::Bool: case QMetaType::Int: case QMetaType::UInt: case QMetaType::LongLong:
    case QMetaType::ULongLong: case QMetaType::Double: case QMetaType::QChar: case QMetaType::QString:
    case QMetaType::QByteArray: case QMetaType::QDate: case QMetaType::QTime: case QMetaType::QUrl:
    case QMetaType::QRect: case QMetaType::QRectF: case QMetaType::QSize: case QMetaType::QSizeF:
    case QMetaType::QLine: case QMetaType::QLineF: case QMetaType::QPoint: case QMetaType::QPointF:
    case QMetaType::Long: case QMetaType::Short: case QMetaType::Char: case QMetaType::ULong:
    case QMetaType::UShort: case QMetaType::UChar: case QMetaType::Float: case QMetaType::SChar:
    case QMetaType::QColor:
        return leaf();
    case QMetaType::QDateTime: {
        if (qt4)
            return leaf();
        // Qt 5's date and time, then how it is told: a zone is read by
        // name, and any other number than these makes one without a name,
        // which Qt's writer dies of.
        qint64 day = 0;
        quint32 ms = 0;
        qint8 timeSpec = 0;
        in >> day >> ms >> timeSpec;
        return (timeSpec == Qt::LocalTime || timeSpec == Qt::UTC || timeSpec == Qt::OffsetFromUTC) && leaf();
    }
    case QMetaType::QVariant:
        return variantFits(in, depth + 1);
    case QMetaType::QVariantList:
        // Each entry holds at least the 4 bytes of its own type number.
        if (!count(4, &n))
            return false;
        for (quint32 i = 0; i < n && in.status() == QDataStream::Ok; ++i) {
            if (!variantFits(in, depth + 1))
                return false;
        }
        return true;
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash:
        // At least 4 bytes for the key's length and 4 for the type of its value.
        if (!count(8, &n))
            return false;
        for (quint32 i = 0; i < n && in.status() == QDataStream::Ok; ++i) {
            QString key;
            in >> key;
            if (!variantFits(in, depth + 1))
                return false;
        }
        return true;
    case QMetaType::QStringList:
    case QMetaType::QByteArrayList:
        if (!count(4, &n))
            return false;
        for (quint32 i = 0; i < n && in.status() == QDataStream::Ok; ++i) {
            // Strings and byte arrays both start with a 32-bit length in bytes, so one way of
            // reading passes over either kind.
            QByteArray item; // a text's bytes as they are
            in >> item;
        }
        return true;
    case QMetaType::User: {
        QByteArray name;
        in >> name;
        const int id = QMetaType::type(name.constData());
        // One Qt does not know reads as nothing.
        return id == QMetaType::UnknownType || id == QMetaType::QUuid;
    }
    default:
        // A type Qt does not know reads as nothing; one it knows that is
        // not above is not given to it.
        return !QMetaType::isRegistered(int(type));
    }
}

// A value's text as Qt turns it into a variant; *decoded false for a
// variant that is not given to Qt's reader (variantFits).
QVariant stringToVariant(const QString &s, bool *decoded)
{
    *decoded = true;
    if (!s.startsWith(QLatin1Char('@')))
        return QVariant(s);
    if (s.endsWith(QLatin1Char(')'))) {
        if (s.startsWith(QLatin1String("@ByteArray("))) {
            // The prefix has 11 characters and the closing bracket one more: "@ByteArray(ab)" has
            // 14, which leaves 2 from position 11. toLatin1 turns each character back into the
            // byte that variantToString made it from.
            return QVariant(s.midRef(11, s.size() - 12).toLatin1());
        } else if (s.startsWith(QLatin1String("@String("))) {
            return QVariant(s.midRef(8, s.size() - 9).toString());
        } else if (s.startsWith(QLatin1String("@Variant(")) || s.startsWith(QLatin1String("@DateTime("))) {
            const bool dateTime = s.at(1) == QLatin1Char('D');
            // The closing bracket stays in the bytes; the stream stops at the end of the variant
            // and does not reach it.
            QByteArray a = s.midRef(dateTime ? 10 : 9).toLatin1();
            // Must match the versions variantToString writes with, or the bytes would be taken
            // apart differently.
            const QDataStream::Version version = dateTime ? QDataStream::Qt_5_6 : QDataStream::Qt_4_0;
            {
                // The check has a stream of its own, so the real reading below starts at the first
                // byte with a fresh status.
                QDataStream look(&a, QIODevice::ReadOnly);
                look.setVersion(version);
                if (!variantFits(look, 0)) {
                    *decoded = false;
                    return QVariant();
                }
            }
            QDataStream stream(&a, QIODevice::ReadOnly);
            stream.setVersion(version);
            QVariant result;
            stream >> result;
            return result;
        } else if (s.startsWith(QLatin1String("@Rect(")) || s.startsWith(QLatin1String("@Size("))
                   || s.startsWith(QLatin1String("@Point("))) {
            // The figures between the brackets, split at each space; Qt's
            // splitting goes on past a stray ')' as here.
            const int open = s.indexOf(QLatin1Char('('));
            // "@Size(3 4)" gives the texts 3 and 4. With a wrong number of figures none of the
            // tests below holds, and the value ends up as the plain text it was.
            QStringList args;
            QString item;
            for (int idx = open + 1; idx < s.size(); ++idx) {
                const QChar c = s.at(idx);
                if (c == QLatin1Char(')')) {
                    args.append(item);
                } else if (c == QLatin1Char(' ')) {
                    args.append(item);
                    item.clear();
                } else {
                    item.append(c);
                }
            }
            if (s.at(1) == QLatin1Char('R') && args.size() == 4)
                return QVariant(QRect(args[0].toInt(), args[1].toInt(), args[2].toInt(), args[3].toInt()));
            if (s.at(1) == QLatin1Char('S') && args.size() == 2)
                return QVariant(QSize(args[0].toInt(), args[1].toInt()));
            if (s.at(1) == QLatin1Char('P') && args.size() == 2)
                return QVariant(QPoint(args[0].toInt(), args[1].toInt()));
        } else if (s == QLatin1String("@Invalid()")) {
            return QVariant();
        }
    }
    // A doubled '@' marks a text that really begins with one: "@@home" reads as "@home".
    if (s.startsWith(QLatin1String("@@")))
        return QVariant(s.mid(1));
    return QVariant(s);
}

// A list's texts as Qt turns them into a variant: a list of texts, or of
// variants when one of them is written as one.
QVariant stringListToVariant(const QStringList &l, bool *decoded)
{
    *decoded = true;
    // out is the result as long as the items are plain texts, with a doubled '@' reduced to one on
    // the way.
    QStringList out = l;
    for (int i = 0; i < out.size(); ++i) {
        const QString &str = out.at(i);
        if (!str.startsWith(QLatin1Char('@')))
            continue;
        if (str.size() >= 2 && str.at(1) == QLatin1Char('@')) {
            out[i].remove(0, 1);
            continue;
        }
        // An item with a single '@' in front starts the work over from l, not from out, because
        // stringToVariant reduces a doubled '@' itself. From "@@a" and "@Size(1 2)" comes a list
        // of the text "@a" and a size.
        QVariantList variants;
        variants.reserve(l.size());
        for (const QString &item : l) {
            bool itemDecoded = true;
            variants.append(stringToVariant(item, &itemDecoded));
            *decoded = *decoded && itemDecoded;
        }
        // One item that may not be decoded makes the whole list undecoded; the caller then keeps
        // all of its texts.
        return *decoded ? QVariant(variants) : QVariant();
    }
    return out;
}

QString variantToString(const QVariant &v)
{
    QString result;
    switch (v.userType()) {
    case QMetaType::UnknownType:
        return QStringLiteral("@Invalid()");
    case QMetaType::QByteArray: {
        const QByteArray a = v.toByteArray();
        // One character per byte, with the size given so that zero bytes inside the array are
        // kept.
        return QLatin1String("@ByteArray(") + QLatin1String(a.constData(), a.size()) + QLatin1Char(')');
    }
    case QMetaType::QString: case QMetaType::LongLong: case QMetaType::ULongLong: case QMetaType::Int:
    case QMetaType::UInt: case QMetaType::Bool: case QMetaType::Double: case QMetaType::QKeySequence:
        result = v.toString();
        // A text holding a NUL is wrapped in @String( ). Otherwise a leading '@' is doubled, so
        // that stringToVariant does not take the text for one of the marked forms.
        if (result.contains(QChar::Null))
            result = QLatin1String("@String(") + result + QLatin1Char(')');
        else if (result.startsWith(QLatin1Char('@')))
            result.prepend(QLatin1Char('@'));
        return result;
    case QMetaType::QRect: {
        const QRect r = v.toRect();
        return QString::asprintf("@Rect(%d %d %d %d)", r.x(), r.y(), r.width(), r.height());
    }
    case QMetaType::QSize: {
        const QSize s = v.toSize();
        return QString::asprintf("@Size(%d %d)", s.width(), s.height());
    }
    case QMetaType::QPoint: {
        const QPoint p = v.toPoint();
        return QString::asprintf("@Point(%d %d)", p.x(), p.y());
    }
    default: {
        const bool dateTime = v.userType() == QMetaType::QDateTime;
        // Types without a text form of their own are streamed to bytes, and each byte becomes one
        // character; escapedString later escapes those outside printable ASCII.
        QByteArray a;
        {
            QDataStream s(&a, QIODevice::WriteOnly);
            s.setVersion(dateTime ? QDataStream::Qt_5_6 : QDataStream::Qt_4_0);
            s << v;
        }
        return QLatin1String(dateTime ? "@DateTime(" : "@Variant(") + QLatin1String(a.constData(), a.size())
            + QLatin1Char(')');
    }
    }
}

// ---------------------------------------------------------------- lines

enum { Space = 0x1, Special = 0x2 };

// Space: '\t', '\n', '\r', ' '; special: '\n', '\r', '"', ';', '=', '\\'.
int charTraits(char c)
{
    switch (c) {
    case '\t':
    case ' ':
        return Space;
    case '\n':
    case '\r':
        return Space | Special;
    case '"':
    case ';':
    case '=':
    case '\\':
        return Special;
    default:
        return 0;
    }
}

// The next line from dataPos: where it starts, how long it is and where
// its first '=' outside quotes is (-1: none). Comments and empty lines are
// passed over; quotes and a backslash carry a line on past its break.
bool readLine(const QByteArray &data, int &dataPos, int &lineStart, int &lineLen, int &equalsPos)
{
    const int dataLen = data.size();
    bool inQuotes = false;
    equalsPos = -1;
    lineStart = dataPos;
    while (lineStart < dataLen && (charTraits(data.at(lineStart)) & Space))
        ++lineStart;
    int i = lineStart;
    while (i < dataLen) {
        char ch = data.at(i);
        // Runs over ordinary bytes until one that can change the state. Reaching the end of the
        // data here also ends the line, so the last one needs no break.
        while (!(charTraits(ch) & Special)) {
            if (++i == dataLen)
                goto done;
            ch = data.at(i);
        }
        // From here i is one past ch: the '=' lies at i - 1, and i == lineStart + 1 means that ch
        // is the first byte of the line.
        ++i;
        if (ch == '=') {
            if (!inQuotes && equalsPos == -1)
                equalsPos = i - 1;
        } else if (ch == '\n' || ch == '\r') {
            if (i == lineStart + 1) {
                ++lineStart;
            } else if (!inQuotes) {
                // Steps back so that the break is not counted in the line; the next call skips it
                // as leading space.
                --i;
                goto done;
            }
        } else if (ch == '\\') {
            if (i < dataLen) {
                // The byte after a backslash is passed over unseen, so an escaped quote does not
                // change inQuotes and an escaped break does not end the line. A break of two
                // different bytes is taken as one.
                const char c1 = data.at(i++);
                if (i < dataLen) {
                    const char c2 = data.at(i);
                    if ((c1 == '\n' && c2 == '\r') || (c1 == '\r' && c2 == '\n'))
                        ++i;
                }
            }
        } else if (ch == '"') {
            inQuotes = !inQuotes;
        } else { // ';'
            // A ';' at the start of a line is a comment: it is skipped along with the blanks and
            // breaks after it, and the line starts anew there. Further on, outside quotes, it ends
            // the line and is left in place, where the next call meets it as a comment. So a=b;c
            // has the value b.
            if (i == lineStart + 1) {
                while (i < dataLen && ((ch = data.at(i)) != '\n') && ch != '\r')
                    ++i;
                while (i < dataLen && (charTraits(data.at(i)) & Space))
                    ++i;
                lineStart = i;
            } else if (!inQuotes) {
                --i;
                goto done;
            }
        }
    }
done:
    // The caller hands dataPos back unchanged to get the next line. An empty result means the data
    // is used up and ends the caller's loop.
    dataPos = i;
    lineLen = i - lineStart;
    return lineLen > 0;
}

// Reads the gathered lines of one section into map. section is the prefix of its keys, either
// empty or a name with its slash. A line without '=' makes the result false, but the lines after
// it are still read.
bool readSection(const QString &section, const QByteArray &data, ZeIniText::Map *map, QTextCodec *codec)
{
    bool ok = true;
    int dataPos = 0, lineStart = 0, lineLen = 0, equalsPos = -1;
    while (readLine(data, dataPos, lineStart, lineLen, equalsPos)) {
        char ch = data.at(lineStart);
        if (equalsPos == -1) {
            if (ch != ';')
                ok = false;
            continue;
        }
        // Blanks between the key and '=' do not belong to the key; those before the key were
        // skipped by readLine.
        int keyEnd = equalsPos;
        while (keyEnd > lineStart && ((ch = data.at(keyEnd - 1)) == ' ' || ch == '\t'))
            --keyEnd;
        QString key = section;
        unescapedKey(data, lineStart, keyEnd, key);
        QString text;
        text.reserve(lineLen - (equalsPos + 1 - lineStart)); // never null, as in Qt
        QStringList texts;
        const bool isList = unescapedStringList(data, equalsPos + 1, lineStart + lineLen, text, texts, codec);
        ZeIniText::Value value;
        bool decoded = true;
        value.value = isList ? stringListToVariant(texts, &decoded) : stringToVariant(text, &decoded);
        if (!decoded) {
            // A refused text begins with a marker, so kept is never empty for an undecoded value,
            // and that is how write recognizes one.
            value.kept = isList ? texts : QStringList{text};
            value.keptList = isList;
        }
        map->insert(key, value); // a key met again takes the new value
    }
    return ok;
}

} // namespace

bool ZeIniText::read(const QByteArray &data, Map *map)
{
    // The split is finished before any key is read, so a section that occurs twice is read in one
    // go with its later lines last, and these win.
    QMap<QString, QByteArray> sections;
    QString current;
    int currentStart = 0, dataPos = 0, lineStart = 0, lineLen = 0, equalsPos = -1;
    bool ok = true;
    QTextCodec *codec = nullptr;
    if (data.startsWith("\xef\xbb\xbf")) {
        codec = QTextCodec::codecForName("UTF-8");
        // Both positions move past the mark; otherwise its bytes would become part of the first
        // key.
        dataPos = currentStart = 3;
    }
    // The lines since the last section line go to the section before; a
    // section met again gathers all its lines.
    const auto flush = [&] {
        // In the loop lineStart is the start of the new section line, so the text before it is
        // taken. After the loop it stands at the end of the data, and the last call takes the
        // rest.
        QByteArray &lines = sections[current];
        // Keeps the last line gathered earlier from running into the first one added now.
        if (!lines.isEmpty())
            lines.append('\n');
        lines += data.mid(currentStart, lineStart - currentStart);
    };
    while (readLine(data, dataPos, lineStart, lineLen, equalsPos)) {
        if (data.at(lineStart) == '[') {
            flush();
            QByteArray name;
            const int close = data.indexOf(']', lineStart);
            // The search for ']' goes through all the data, so one found beyond this line does not
            // count. The rest of the line then serves as the name and the result is false.
            if (close == -1 || close >= lineStart + lineLen) {
                ok = false;
                name = data.mid(lineStart + 1, lineLen - 1);
            } else {
                name = data.mid(lineStart + 1, close - lineStart - 1);
            }
            name = name.trimmed();
            // [General], in any case of letters, holds the keys without a section. A section
            // really called General is written [%General], and its name is taken without the '%'.
            if (qstricmp(name.constData(), "general") == 0) {
                current.clear();
            } else {
                if (qstricmp(name.constData(), "%general") == 0) {
                    current = QLatin1String(name.constData() + 1);
                } else {
                    current.clear();
                    unescapedKey(name, 0, name.size(), current);
                }
                current += QLatin1Char('/');
            }
            currentStart = dataPos;
        }
    }
    flush();
    // readSection stands before && so that it runs for every section, even after one has failed.
    for (auto section = sections.cbegin(); section != sections.cend(); ++section)
        ok = readSection(section.key(), section.value(), map, codec) && ok;
    return ok;
}

QByteArray ZeIniText::write(const Map &map)
{
    // Holds pointers to the values in map, which stays unchanged while they are used. Being
    // sorted, it puts the empty section name first.
    QMap<QString, QMap<QString, const Value *>> sections;
    for (auto entry = map.cbegin(); entry != map.cend(); ++entry) {
        // Only the first slash separates the section: a/b/c goes to section a with the key b/c,
        // which escapedKey writes as b\c.
        const int slash = entry.key().indexOf(QLatin1Char('/'));
        const QString section = slash == -1 ? QString() : entry.key().left(slash);
        sections[section].insert(slash == -1 ? entry.key() : entry.key().mid(slash + 1), &entry.value());
    }
    QByteArray out;
    for (auto s = sections.cbegin(); s != sections.cend(); ++s) {
        QByteArray header;
        escapedKey(s.key(), header);
        if (header.isEmpty())
            header = "[General]";
        else if (qstricmp(header.constData(), "general") == 0)
            header = "[%General]";
        else
            header = '[' + header + ']';
        if (s != sections.cbegin())
            out += '\n';
        out += header + '\n';
        for (auto k = s->cbegin(); k != s->cend(); ++k) {
            escapedKey(k.key(), out);
            out += '=';
            const Value &value = *k.value();
            const QVariant &v = value.value;
            // An undecoded value is escaped from its kept text directly; variantToString would see
            // only the invalid variant and write @Invalid().
            if (!value.kept.isEmpty()) {
                if (value.keptList)
                    escapedStringList(value.kept, out);
                else
                    escapedString(value.kept.first(), out);
            } else if (v.userType() == QMetaType::QStringList
                       || (v.userType() == QMetaType::QVariantList && v.toList().size() != 1)) {
                // A list of variants with exactly one entry does not come here: without a comma it
                // would read back as a single value, so it is written whole through
                // variantToString.
                QStringList texts;
                for (const QVariant &item : v.toList())
                    texts.append(variantToString(item));
                escapedStringList(texts, out);
            } else {
                escapedString(variantToString(v), out);
            }
            out += '\n';
        }
    }
    return out;
}

QString ZeIniText::normalizedKey(const QString &key)
{
    // i is where the next part of the key begins. "//a//b/" loses the slashes in front to give
    // "a//b/", then the doubled one to give "a/b/", and is cut to "a/b" at the end.
    QString result = key;
    int i = 0;
    while (i < result.size()) {
        while (result.at(i) == QLatin1Char('/')) {
            result.remove(i, 1);
            if (i == result.size())
                goto after_loop;
        }
        while (result.at(i) != QLatin1Char('/')) {
            ++i;
            if (i == result.size())
                return result;
        }
        ++i; // leave the slash alone
    }
after_loop:
    // Here the key ends in the slash just before i. A key of nothing but slashes is empty by now,
    // with i at 0, and has nothing to cut.
    if (!result.isEmpty())
        result.truncate(i - 1); // remove the trailing slash
    return result;
}
