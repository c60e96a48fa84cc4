/*
 * Builds a window with up to two bar views, one for amplitudes and one for frequencies, and a
 * slider whose value is turned into a display level. The constructor creates a view only for a
 * list that is not empty, so the other methods test each view pointer before use. layoutViews
 * places the views at construction and again at every resize. The free functions below work from
 * outside: they open the window for a tool, pass it a frequency range, and add buttons to an
 * editor widget.
 */
#include "controls/ZeSpectrumToolEditor.h"

#include <algorithm>

#include "controls/QGuiButtons.h"
#include "controls/QGuiLabel.h"
#include "controls/QGuiMovie.h"
#include "controls/ZeGuiValueList.h"
#include "core/QGuiValue.h"
#include "spectral/ZeSpectrumPlayer.h"
#include "spectral/ZeSpectrumSample.h"
#include "spectral/ZeSpectrumTool.h"

namespace {
// Skips values that have been destroyed, whose guarded pointers read null; the order of the rest
// is kept.
QList<QGuiValue *> liveValues(const QList<QPointer<QGuiValue>> &values)
{
    QList<QGuiValue *> list;
    for (const QPointer<QGuiValue> &v : values) {
        if (v)
            list.append(v.data());
    }
    return list;
}
} // namespace

ZeSpectrumToolEditor::ZeSpectrumToolEditor(const QList<QGuiValue *> &amplitudeValues,
                                           const QList<QGuiValue *> &frequencyValues)
    : QWidget(nullptr)
{
    for (QGuiValue *v : amplitudeValues)
        m_amplitudeValues.append(v);
    for (QGuiValue *v : frequencyValues)
        m_frequencyValues.append(v);
    setWindowTitle(tr("Spectrum Filter"));

    m_levelValue = new QGuiValue(1, this);
    m_levelSlider = new QGuiMovie(this, QStringLiteral(":/silvervsllider.png"), 31, false, true);
    m_levelSlider->setMouseHorizontal(false);
    static_cast<QGuiControl *>(m_levelSlider)->setModel(m_levelValue);
    // Connected before the starting value is set, so that a change signal from setValue already
    // reaches valueChanged: 0.25 * 50 = 12.5, the same level m_level starts with.
    connect(m_levelValue, &QGuiValue::valueChangedSignal, this, &ZeSpectrumToolEditor::valueChanged);
    m_levelSlider->move(12, 64);
    m_levelSlider->show();
    m_levelValue->setValue(0.25);

    if (!amplitudeValues.isEmpty()) {
        m_amplitudeView = new ZeValueGroupView(liveValues(m_amplitudeValues), this);
        m_amplitudeView->move(4, 4);
        m_amplitudeView->show();
    }
    if (!frequencyValues.isEmpty()) {
        m_frequencyView = new ZeValueGroupView(liveValues(m_frequencyValues), this);
        m_frequencyView->move(4, 204);
        m_frequencyView->show();
    }
    // Replaces the positions given to the views just above with the computed rows.
    layoutViews();
}

void ZeSpectrumToolEditor::setFrequencyRange(double low, double high)
{
    if (m_amplitudeView)
        m_amplitudeView->setFrequencyRange(low, high);
    if (m_frequencyView)
        m_frequencyView->setFrequencyRange(low, high);
}

void ZeSpectrumToolEditor::valueChanged(QGuiValue *value)
{
    // Id 1 is the one given to m_levelValue in the constructor; a change from a value with another
    // id leaves the level alone.
    if (value && value->id() == 1)
        m_level = value->value() * 50.0;
}

void ZeSpectrumToolEditor::resizeEvent(QResizeEvent *) { layoutViews(); }

void ZeSpectrumToolEditor::layoutViews()
{
    QList<ZeValueGroupView *> views;
    if (m_amplitudeView)
        views.append(m_amplitudeView);
    if (m_frequencyView)
        views.append(m_frequencyView);
    // An editor of a tool that edits nothing has no rows to lay out.
    if (views.isEmpty())
        return;
    const int width = std::max(1, this->width() - m_leftMargin);
    // The bar width comes from the amplitude list for both views, so their bars line up in
    // columns. At least 1 keeps the division below defined when that list is empty.
    const int count = std::max(1, int(m_amplitudeValues.size()));
    const double scale = double(width) / count;
    // For a height of 600 and two views, h is 300 - 4 = 296; the second row starts at 296 + 8 =
    // 304 and ends exactly at 600. In a very low window the minimum of 20 wins and the rows may
    // run past the bottom edge.
    const int h = std::max(20, this->height() / int(views.size()) - 4);
    int y = 0;
    for (ZeValueGroupView *view : views) {
        view->setGeometry(m_leftMargin, y, width, h);
        view->setBarWidth(scale);
        y += h + 8;
    }
}

QWidget *openSpectrumToolEditor(ZeSpectrumTool *tool)
{
    if (!tool)
        return nullptr;
    // An empty list stands for a kind the tool does not edit, and the constructor then makes no
    // view for it.
    auto *editor = new ZeSpectrumToolEditor(tool->editAmplitudes() ? tool->amplitudeValues() : QList<QGuiValue *>(),
                                            tool->editFrequencies() ? tool->frequencyValues() : QList<QGuiValue *>());
    // Closing the window ends it; the tool's guarded pointer then reads null.
    editor->setAttribute(Qt::WA_DeleteOnClose);
    editor->resize(1100, 600);
    editor->show();
    return editor;
}

void setSpectrumToolEditorRange(QWidget *editor, double low, double high)
{
    // A null pointer or a widget of another class fails the cast, and the call does nothing.
    if (auto *e = qobject_cast<ZeSpectrumToolEditor *>(editor))
        e->setFrequencyRange(low, high);
}

void addSpectrumPlayerButtons(ZeSpectrumPlayer *, QWidget *editor, QGuiValue *loadValue, QGuiValue *saveValue)
{
    if (!editor)
        return;
    struct Button
    {
        QGuiValue *value;
        QPoint at;
        const char *text;
        QPoint labelAt;
    };
    // Each caption has its own fixed place below its button: y = 60 for the button at 10, y = 260
    // for the one at 200.
    const Button buttons[] = {{loadValue, QPoint(10, 10), "Load", QPoint(4, 60)},
                              {saveValue, QPoint(10, 200), "Save", QPoint(4, 260)}};
    for (const Button &b : buttons) {
        auto *button = new QGuiOnOffButton(editor, QStringLiteral(":/roundbutton.png"), false, true);
        if (b.value)
            static_cast<QGuiControl *>(button)->setModel(b.value);
        button->move(b.at);
        auto *label = new QGuiLabel(editor, false);
        label->setText(ZeSpectrumToolEditor::tr(b.text));
        label->setFixedSize(60, 60);
        label->setTextColor(QColor(QStringLiteral("#000000")));
        label->setShadowColor(QColor(QStringLiteral("#f0f0f0")));
        label->move(b.labelAt);
    }
    // A panel fixes its size at each load; let the window grow to the
    // buttons (the next resize fixes the new size again).
    editor->setMinimumSize(0, 0);
    editor->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
}
