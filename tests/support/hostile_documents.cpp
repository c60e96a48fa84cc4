#include "support/hostile_documents.h"

#include <QTextCodec>

namespace hostiledocs {

namespace {
const QByteArray kUtf7Declaration = "<?xml version=\"1.0\" encoding=\"UTF-7\"?>";
}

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
        out += '+' + utf16be.toBase64(QByteArray::OmitTrailingEquals) + '-';
    }
    return out;
}

QByteArray utf7Document(const QString &markup) { return kUtf7Declaration + utf7Runs(markup); }

::testing::AssertionResult isUtf7DocumentOf(const QByteArray &document, const QString &markup)
{
    if (!document.startsWith(kUtf7Declaration))
        return ::testing::AssertionFailure() << "no UTF-7 declaration";
    const QByteArray body = document.mid(kUtf7Declaration.size());
    for (const char c : {'<', '>', '&', '=', '"', '\0'}) {
        if (body.contains(c))
            return ::testing::AssertionFailure() << "the body holds the byte " << int(c);
    }
    if (QTextCodec *codec = QTextCodec::codecForName("UTF-7")) {
        if (codec->toUnicode(body) != markup)
            return ::testing::AssertionFailure() << "the body does not decode to the markup";
    }
    return ::testing::AssertionSuccess();
}

QString nested(int depth, const QString &tag)
{
    return ("<" + tag + ">").repeated(depth) + ("</" + tag + ">").repeated(depth);
}

QString entityDeclaration(const QString &root, int length)
{
    return "<!DOCTYPE " + root + " [<!ENTITY e \"" + QString(length, QLatin1Char('x')) + "\">]>";
}

QString entityReferences(int uses) { return QStringLiteral("&e;").repeated(uses); }

} // namespace hostiledocs
