#pragma once

#include <QByteArray>
#include <QString>

// Documents that hide their markup from a reader of bytes: the markup is
// written in UTF-7's base64 form behind a declaration of that encoding, so
// none of its '<', '&' or '=' is a byte of the document. Made here for the
// tests and the document gate's benchmark alike.
namespace hostiledocs {

// The declaration of UTF-7 that utf7Document puts first.
QByteArray utf7Declaration();

// The markup as UTF-7 base64 runs, every character inside one: '+', the
// unpadded base64 of the UTF-16BE form of at most 3000 characters, '-'.
// (A UTF-7 encoder would write '<' and '>' as plain bytes; these do not.)
QByteArray utf7Runs(const QString &markup);

// A declaration of UTF-7, then the markup's runs.
QByteArray utf7Document(const QString &markup);

// depth elements "tag", one inside the other.
QString nested(int depth, const QString &tag = QStringLiteral("a"));

// A DTD for the root element that declares the entity "e" of length
// characters, and uses references to it.
QString entityDeclaration(const QString &root, int length);
QString entityReferences(int uses);

} // namespace hostiledocs
