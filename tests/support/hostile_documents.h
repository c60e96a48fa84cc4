#pragma once

#include <QByteArray>
#include <QString>

#include <gtest/gtest.h>

#include "support/hostile_markup.h"

namespace hostiledocs {

// Checks, without the code under test, that a document made by
// utf7Document holds the markup: no markup byte after the declaration, and
// the body decodes to the markup with Qt's codec of that name. Without the
// codec the check fails: a document nobody decoded proves nothing.
::testing::AssertionResult isUtf7DocumentOf(const QByteArray &document, const QString &markup,
                                            const char *codecName = "UTF-7");

} // namespace hostiledocs
