#include "core/ZeBadFile.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>

namespace {

QString text(const char *source)
{
    return QCoreApplication::translate("ZeBadFile", source);
}

// The disk's own state reads as it does in a failed save's report.
QString diskText(const char *source)
{
    return QCoreApplication::translate("ZeSaveReport", source);
}

// The move's failure in the user's words. Root meets only the kinds no
// permission mends; another user meets the permission kinds as well.
QString renameFailure(int error, const QString &badName)
{
    switch (error) {
    case EISDIR:
    case ENOTEMPTY:
    case EEXIST:
        return text("%1 is a folder").arg(badName);
    case ENOTDIR:
        return text("%1 is not a folder, and a folder cannot take its place").arg(badName);
    case EROFS:
        return diskText("the disk is read-only");
    case EACCES:
    case EPERM:
        return text("there is no permission to rename files in its folder");
    case ENOSPC:
    case EDQUOT:
        return diskText("the disk is full");
    case ENAMETOOLONG:
        return text("the name %1 is too long").arg(badName);
    case ENOENT:
        return text("it is no longer there");
    default:
        return text("the system refused to rename it");
    }
}

} // namespace

bool keepAsBad(const QString &path, QString *reason)
{
    const QString bad = path + QStringLiteral(".bad");
    // rename(2) replaces an older ".bad" only once the move is sure, and it
    // neither follows a link nor opens what it moves.
    if (::rename(QFile::encodeName(path).constData(), QFile::encodeName(bad).constData()) == 0)
        return true;
    const int error = errno;
    if (reason)
        *reason = renameFailure(error, QFileInfo(bad).fileName());
    return false;
}
