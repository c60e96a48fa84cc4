#pragma once

class QObject;
class QString;
class ZeSingleApplication;

// The whole program; main() only calls this, so tests can too.
int ulmiMain(int argc, char **argv);

// Kit colours, optional application style sheet, the program's folder as
// the current directory. Always true.
bool initGui(QObject *application);

// SIGTERM and SIGINT close the main window as its close button does; one
// that comes while the program is still starting closes the window as soon
// as it is complete. Safe to call more than once; the handlers stay until
// the process ends.
void installTerminationHandlers();

// For the tools that run the program's window in a process of their own
// (benchmarks, pictures, sound checks): the synthesiser's tones from that
// folder where it exists, the modules started, and the look and the views
// as the program sets them up; the current folder stays. False when
// another copy runs or no driver opened.
bool ulmiStartForTool(ZeSingleApplication &app, const QString &tonesFolder);
