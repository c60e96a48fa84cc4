#pragma once

#include <QByteArray>
#include <QString>

#include <gtest/gtest.h>

// Documents that hide their markup from a reader of bytes: the markup is
// written in UTF-7's base64 form behind a declaration of that encoding, so
// none of its '<', '&' or '=' is a byte of the document.
namespace hostiledocs {

// The markup as UTF-7 base64 runs, every character inside one: '+', the
// unpadded base64 of the UTF-16BE form of at most 3000 characters, '-'.
// (A UTF-7 encoder would write '<' and '>' as plain bytes; these do not.)
QByteArray utf7Runs(const QString &markup);

// A declaration of UTF-7, then the markup's runs.
QByteArray utf7Document(const QString &markup);

// Checks, without the code under test, that a document made by
// utf7Document holds the markup: no markup byte after the declaration, and
// the body decodes to the markup with Qt's UTF-7 codec where it has one.
::testing::AssertionResult isUtf7DocumentOf(const QByteArray &document, const QString &markup);

// depth elements "tag", one inside the other.
QString nested(int depth, const QString &tag = QStringLiteral("a"));

// A DTD for the root element that declares the entity "e" of length
// characters, and uses references to it.
QString entityDeclaration(const QString &root, int length);
QString entityReferences(int uses);

} // namespace hostiledocs
