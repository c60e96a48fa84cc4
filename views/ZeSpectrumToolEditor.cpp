/*
 * Builds and lays out the editor window, passing the level slider, the frequency range and a
 * common bar width on to its views. The slider reports to valueChanged(), which scales its value
 * into the live view's gain. Views are optional and held by guarded pointers, so the methods test
 * each before use. layoutViews() does the placing and runs after construction, on resize and when
 * the live view is added.
 */
#include "views/ZeSpectrumToolEditor.h"

#include <QResizeEvent>

#include <algorithm>

#include "controls/QGuiMovie.h"
#include "controls/ZeGuiValueList.h"
#include "views/ZeDynamicSpectrumView.h"

namespace {
// Slider value times this is the gain; the starting level 12.5 therefore puts the slider at 0.25.
constexpr double LevelScale = 50.0;
constexpr double NewViewLevel = 12.5;
constexpr int MinViewHeight = 20;
constexpr int ViewGap = 8;

// A deleted value leaves a null entry, so the list keeps its length and the bar width worked out
// from it stays the same.
QList<QPointer<QGuiValue>> guarded(const QList<QGuiValue *> &values)
{
    QList<QPointer<QGuiValue>> list;
    list.reserve(values.size());
    for (QGuiValue *v : values)
        list.append(QPointer<QGuiValue>(v));
    return list;
}
}

ZeSpectrumToolEditor::ZeSpectrumToolEditor(const QList<QGuiValue *> &amplitudeValues,
                                           const QList<QGuiValue *> &frequencyValues)
    : QWidget(nullptr), m_amplitudeValues(guarded(amplitudeValues)), m_frequencyValues(guarded(frequencyValues))
{
    setWindowTitle(tr("Spectrum Filter"));

    // A 31-frame strip 18 pixels wide, frames stacked, dragged vertically.
    m_levelSlider = new QGuiMovie(this, QStringLiteral(":/silvervsllider.png"), 31, false, false);
    m_levelSlider->setId(LevelId);
    m_levelSlider->connectModelTo(this);
    m_levelSlider->move(12, 64);
    m_levelSlider->show();
    m_levelSlider->setValue(NewViewLevel / LevelScale);

    // An empty list creates no view, and its pointer stays null. The positions given here are
    // provisional, as layoutViews() below sets the geometry.
    if (!amplitudeValues.isEmpty()) {
        m_amplitudeView = new ZeValueGroupView(amplitudeValues, this);
        m_amplitudeView->move(LeftMargin, 4);
        m_amplitudeView->show();
    }
    if (!frequencyValues.isEmpty()) {
        m_frequencyView = new ZeValueGroupView(frequencyValues, this);
        m_frequencyView->move(LeftMargin, 204);
        m_frequencyView->show();
    }
    layoutViews();
}

ZeSpectrumToolEditor::~ZeSpectrumToolEditor() = default;

int ZeSpectrumToolEditor::amplitudeValueCount() const
{
    return int(m_amplitudeValues.size());
}

void ZeSpectrumToolEditor::showSpectrumView(std::shared_ptr<const ZeSpectrumSnapshot> frame)
{
    if (m_spectrumView)
        return;
    m_spectrumView = new ZeDynamicSpectrumView(std::move(frame), this);
    m_spectrumView->setSaturation(0.75);
    m_spectrumView->setGain(NewViewLevel);
    m_spectrumView->show();
    // The live view takes the top place, so the views already there must move down and share the
    // height anew.
    layoutViews();
}

// Reaches the views that exist at the time of the call, so the live view must be added first to
// receive the range.
void ZeSpectrumToolEditor::setFrequencyRange(double low, double high)
{
    if (m_amplitudeView)
        m_amplitudeView->setFrequencyRange(low, high);
    if (m_frequencyView)
        m_frequencyView->setFrequencyRange(low, high);
    if (m_spectrumView)
        m_spectrumView->setFrequencyRange(low, high);
}

void ZeSpectrumToolEditor::valueChanged(QGuiValue *value)
{
    if (!value || value->id() != LevelId)
        return;
    if (m_spectrumView)
        m_spectrumView->setGain(value->value() * LevelScale);
}

void ZeSpectrumToolEditor::resizeEvent(QResizeEvent *)
{
    layoutViews();
}

void ZeSpectrumToolEditor::layoutViews()
{
    const int w = std::max(0, width() - LeftMargin);
    // Without amplitude values (a tool editing frequencies only) the bars
    // spread over the width by the count of frequency values instead.
    int perRow = int(m_amplitudeValues.size());
    if (perRow == 0)
        perRow = int(m_frequencyValues.size());
    // The shared width keeps the bars of the views in line: a window 1100 wide leaves 1096, which
    // is 34.25 pixels for each of 32 values. Without values the whole width counts as one bar.
    const double scale = perRow > 0 ? double(w) / perRow : double(w);
    const bool usableScale = scale > 0.0; // a click maps to x / scale

    // The order of appending is the order from top to bottom. A view that is gone drops out, and
    // the others divide the height.
    QList<QWidget *> views;
    if (m_spectrumView)
        views.append(m_spectrumView);
    if (m_amplitudeView)
        views.append(m_amplitudeView);
    if (m_frequencyView)
        views.append(m_frequencyView);
    if (!views.isEmpty()) {
        // Three views in a height of 600 get 196 pixels each, with tops 204 apart. The minimum
        // keeps a very low window from giving zero or negative heights.
        const int h = std::max(MinViewHeight, height() / int(views.size()) - 4);
        int y = 0;
        for (QWidget *view : views) {
            view->setGeometry(LeftMargin, y, w, h);
            y += h + ViewGap;
        }
    }
    // With no width left the views keep their previous bar width instead of one they would have to
    // divide by.
    if (usableScale) {
        if (m_spectrumView)
            m_spectrumView->setBarWidth(scale);
        if (m_amplitudeView)
            m_amplitudeView->setBarWidth(scale);
        if (m_frequencyView)
            m_frequencyView->setBarWidth(scale);
    }
    // Views laid out later must not cover the slider.
    if (m_levelSlider)
        m_levelSlider->raise();
}
