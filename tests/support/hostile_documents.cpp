/*
 * Checks a UTF-7 document independently of the code that reads it: first its declaration, then its
 * raw body bytes, then the decoded text. The first failed step is the one reported.
 */
#include "support/hostile_documents.h"

#include <QTextCodec>

namespace hostiledocs {

::testing::AssertionResult isUtf7DocumentOf(const QByteArray &document, const QString &markup,
                                            const char *codecName)
{
    const QByteArray declaration = utf7Declaration();
    if (!document.startsWith(declaration))
        return ::testing::AssertionFailure() << "no UTF-7 declaration";
    const QByteArray body = document.mid(declaration.size());
    // The zero byte catches markup left as plain UTF-16, where each ASCII character has a zero
    // high byte.
    for (const char c : {'<', '>', '&', '=', '"', '\0'}) {
        if (body.contains(c))
            return ::testing::AssertionFailure() << "the body holds the byte " << int(c);
    }
    QTextCodec *codec = QTextCodec::codecForName(codecName);
    if (!codec)
        return ::testing::AssertionFailure() << "Qt has no " << codecName << " codec to decode the body with";
    if (codec->toUnicode(body) != markup)
        return ::testing::AssertionFailure() << "the body does not decode to the markup";
    return ::testing::AssertionSuccess();
}

} // namespace hostiledocs
