#pragma once

#include <QString>

// A file of the user's that the program cannot use (damaged, foreign, far
// too large) is moved aside as path + ".bad" rather than overwritten, so
// the program starts anew and the user still has the file. It is only ever
// renamed: an older ".bad" file is replaced in the same step, and nothing
// is copied or opened (a FIFO in a folder that takes no renames would block
// a copy for ever). A link at the path is moved as it is; what it points
// at stays. False when it could not be moved: then it stays in its place,
// must not be written over, and *reason (when given) says why, in words
// that follow "could not be kept aside as X.bad:".
bool keepAsBad(const QString &path, QString *reason = nullptr);
