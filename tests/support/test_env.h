#pragma once

#include <QString>

namespace ulmitest {
// The temporary folder that stands in for the user's home during a test run.
QString tempRoot();
}
