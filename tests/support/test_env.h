#pragma once

#include <QString>

namespace ulmitest {
// The temporary folder that stands in for the user's home during a test run.
QString tempRoot();
// The tests/ folder of the source tree, for data files checked in beside the tests.
// Kept out of __FILE__, which a compiler cache may rewrite to a relative path.
QString testsSourceDir();
}
