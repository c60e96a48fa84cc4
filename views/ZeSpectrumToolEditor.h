#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>

#include <memory>

#include "controls/QGuiMovie.h"
#include "controls/ZeGuiValueList.h"
#include "core/QGuiValue.h"
#include "views/ZeDynamicSpectrumView.h"

class ZeSpectrumSnapshot;

// The editor window of a spectrum tool: up to three views of equal height
// stacked top to bottom (the live spectrum, a bar editor of the amplitude
// values, one of the frequency values) and a small slider for the live
// view's level.
class ZeSpectrumToolEditor : public QWidget
{
    Q_OBJECT
public:
    static constexpr int LevelId = 1;
    static constexpr int LeftMargin = 4;

    ZeSpectrumToolEditor(const QList<QGuiValue *> &amplitudeValues, const QList<QGuiValue *> &frequencyValues);
    ~ZeSpectrumToolEditor() override;

    // Adds the live view on the frame, once.
    void showSpectrumView(std::shared_ptr<const ZeSpectrumSnapshot> frame);
    void setFrequencyRange(double low, double high);

    ZeDynamicSpectrumView *spectrumView() const { return m_spectrumView.data(); }
    ZeValueGroupView *amplitudeView() const { return m_amplitudeView.data(); }
    ZeValueGroupView *frequencyView() const { return m_frequencyView.data(); }
    QGuiMovie *levelSlider() const { return m_levelSlider.data(); }
    int amplitudeValueCount() const;

public slots:
    void valueChanged(QGuiValue *value);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void layoutViews();

    // The tool deletes its values when its partial count changes: guarded.
    QList<QPointer<QGuiValue>> m_amplitudeValues;
    QList<QPointer<QGuiValue>> m_frequencyValues;
    QPointer<ZeValueGroupView> m_amplitudeView;
    QPointer<ZeValueGroupView> m_frequencyView;
    QPointer<ZeDynamicSpectrumView> m_spectrumView;
    QPointer<QGuiMovie> m_levelSlider;
};
