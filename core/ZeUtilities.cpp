#include "core/ZeUtilities.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>
#include <QVector>

#include <array>
#include <cmath>

QString applicationDir()
{
    if (!QCoreApplication::instance())
        return QString();
    return QCoreApplication::applicationDirPath();
}

QString documentsDir()
{
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

bool ensureDirectory(const QString &path)
{
    if (path.isEmpty())
        return false;
    if (QFileInfo(path).isDir())
        return true;
    return QDir().mkpath(path);
}

QString elideMiddle(const QString &text, int maxLength)
{
    if (text.length() <= maxLength || maxLength - 3 < 5)
        return text;
    const int half = (maxLength - 3) / 2;
    return text.left(half) + QStringLiteral("...") + text.right(half);
}

namespace {
QString withoutLeadingBlanks(const QString &s)
{
    int i = 0;
    while (i < s.length() && s.at(i) == QLatin1Char(' '))
        ++i;
    return s.mid(i);
}
} // namespace

QString trimPathSegments(const QString &path)
{
    // The path's own leading blanks are those of its first segment. Joining
    // keeps a leading "/" (as one slash) and a trailing "/", because both
    // show up as empty segments.
    QStringList segments = path.split(QLatin1Char('/'), Qt::KeepEmptyParts);
    for (QString &segment : segments)
        segment = withoutLeadingBlanks(segment);
    return segments.join(QLatin1Char('/'));
}

namespace {
bool keptInFileName(uint c)
{
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
        return true;
    static const char kept[] = "^'@{}[],$=!-#()%.+~ _";
    for (const char *k = kept; *k; ++k) {
        if (c == uint(uchar(*k)))
            return true;
    }
    return false;
}
} // namespace

QString sanitizeFileName(const QString &path)
{
    if (path.isEmpty())
        return path;
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    const QString folder = path.left(slash + 1);
    // Walk code points, so a character outside the BMP becomes one hyphen.
    const QVector<uint> name = path.mid(slash + 1).toUcs4();
    QString cleaned;
    cleaned.reserve(name.size());
    uint previous = ' ';
    for (uint c : name) {
        if (c == '.' && previous == '.') {
            cleaned += QLatin1Char('-');
            previous = '-';
            continue;
        }
        cleaned += keptInFileName(c) ? QChar(ushort(c)) : QChar(QLatin1Char('-'));
        previous = c;
    }
    const QString result = folder + cleaned.trimmed();
    return result.isEmpty() ? QStringLiteral("untitled") : result;
}

namespace {
std::array<double, 128> buildNoteFrequencyTable()
{
    std::array<double, 128> table{};
    for (int n = 0; n < 128; ++n)
        table[n] = 440.0 * std::pow(2.0, (n - 69) / 12.0);
    return table;
}
} // namespace

double noteFrequency(int note)
{
    static const std::array<double, 128> table = buildNoteFrequencyTable();
    if (note < 0 || note > 127)
        return 0.0;
    return table[note];
}
