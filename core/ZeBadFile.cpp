#include "core/ZeBadFile.h"

#include <QFile>

bool keepAsBad(const QString &path)
{
    const QString bad = path + QStringLiteral(".bad");
    QFile::remove(bad);
    return QFile::rename(path, bad) || QFile::copy(path, bad);
}
