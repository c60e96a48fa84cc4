/*
 * Keeps the kit's default colours, menu arrow name and knob mode in one process-wide record that
 * the setters and getters share. A setter only stores its value; it notifies no control, so one
 * that has already read a default is not told of the change.
 */
#include "controls/ZeGuiKit.h"

#include <QFont>

#include "controls/ZeKitPictures.h"

namespace {
struct KitSettings
{
    QColor labelText{0, 0, 0};
    QColor labelShadow{0, 0, 0};
    QString menuArrow;
    int knobDragMode = KnobDragCircular;
};

KitSettings &kit()
{
    static KitSettings settings;
    return settings;
}
} // namespace

void setDefaultLabelTextColor(const QColor &colour) { kit().labelText = colour; }
QColor defaultLabelTextColor() { return kit().labelText; }
void setDefaultLabelShadowColor(const QColor &colour) { kit().labelShadow = colour; }
QColor defaultLabelShadowColor() { return kit().labelShadow; }
void setMenuArrowPicture(const QString &name) { kit().menuArrow = name; }
QString menuArrowPicture() { return kit().menuArrow; }

// A mode of 7, for example, is stored as 0.
void setKnobDragMode(int mode)
{
    // Unknown modes fall back to the dial's own circular handling.
    kit().knobDragMode = (mode == KnobDragVertical || mode == KnobDragHorizontal) ? mode : KnobDragCircular;
}

int knobDragMode() { return kit().knobDragMode; }

void setupControlKit()
{
    initKitPictures();
    const QString dejaVu = QStringLiteral("DejaVu Sans");
    for (const char *family : {"Verdana", "Sansa Std Normal"}) {
        // A family that already lists the font, in any letter case, is skipped, so repeated calls
        // are harmless.
        if (!QFont::substitutes(QLatin1String(family)).contains(dejaVu, Qt::CaseInsensitive))
            QFont::insertSubstitution(QLatin1String(family), dejaVu);
    }
}
