/*
 * Turns a fraction into whole steps and passes them to the handler in a stack event, within the
 * call.
 */
#include "core/ZeProgressHandler.h"

#include <cmath>

int64_t ZeProgressHandler::progressStep(double fraction)
{
    if (!std::isfinite(fraction) || fraction <= 0.0)
        return 0;
    if (fraction >= 1.0)
        return progressSteps;
    // 0.9999 gives 999, so an unfinished operation does not show as complete.
    return int64_t(fraction * double(progressSteps)); // truncates toward zero
}

bool ZeProgressHandler::progress(double fraction, const QString &text)
{
    ZeProgressEvent event(this);
    event.setProgress(progressSteps, progressStep(fraction), text.isEmpty() ? QString() : text);
    return handleProgressEvent(&event);
}
