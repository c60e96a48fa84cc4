/*
 * Builds test markup, either hidden in UTF-7 base64 runs or made large by nesting and entities.
 * The pieces are plain strings for the caller to combine.
 */
#include "support/hostile_markup.h"

namespace hostiledocs {

QByteArray utf7Declaration() { return QByteArrayLiteral("<?xml version=\"1.0\" encoding=\"UTF-7\"?>"); }

QByteArray utf7Runs(const QString &markup)
{
    const int runLength = 3000;
    QByteArray out;
    for (int at = 0; at < markup.size(); at += runLength) {
        QByteArray utf16be;
        for (const QChar c : markup.mid(at, runLength)) {
            utf16be.append(char(c.unicode() >> 8));
            utf16be.append(char(c.unicode() & 0xff));
        }
        // '<' is the bytes 00 3C, which become "+ADw-". Padding is left out because its '=' would
        // be a markup byte in the body.
        out += '+' + utf16be.toBase64(QByteArray::OmitTrailingEquals) + '-';
    }
    return out;
}

QByteArray utf7Document(const QString &markup) { return utf7Declaration() + utf7Runs(markup); }

QString nested(int depth, const QString &tag)
{
    return ("<" + tag + ">").repeated(depth) + ("</" + tag + ">").repeated(depth);
}

// The expanded text has length times uses characters: 1000 of each make a million from a few
// kilobytes.
QString entityDeclaration(const QString &root, int length)
{
    return "<!DOCTYPE " + root + " [<!ENTITY e \"" + QString(length, QLatin1Char('x')) + "\">]>";
}

QString entityReferences(int uses) { return QStringLiteral("&e;").repeated(uses); }

} // namespace hostiledocs
