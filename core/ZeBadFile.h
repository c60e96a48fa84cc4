#pragma once

#include <QString>

// A file of the user's that the program cannot use (damaged, foreign, far
// too large) is moved aside as path + ".bad" rather than overwritten, so
// the program starts anew and the user still has the file. An older ".bad"
// goes. A link at the path is moved as it is; what it points at stays.
// When it cannot be moved it is copied (unless mayCopy is false), and the
// file itself is left to be written over. False when it could be neither
// moved nor copied aside: then it must not be written over either.
bool keepAsBad(const QString &path, bool mayCopy = true);
