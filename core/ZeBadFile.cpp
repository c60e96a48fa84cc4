#include "core/ZeBadFile.h"

#include <QFile>

bool keepAsBad(const QString &path, bool mayCopy)
{
    const QString bad = path + QStringLiteral(".bad");
    QFile::remove(bad);
    return QFile::rename(path, bad) || (mayCopy && QFile::copy(path, bad));
}
