#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>

class QGuiValue;
class TinnitusProcess;
class UlmiSpectrumView;
class ZeDynamicSpectrumView;
#include "audio/IAudioNotifyReceiver.h"
#include "controls/ZeGuiPanel.h"
class ZeAudioSys;
class ZeSpectrumTool;

// One ear: its live output spectrum on top, its filter curve below and its
// control panel at the bottom. The linked right ear shows no panel. It hears
// of sample-rate changes, which move the bins its curve is drawn over.
class TinnitusToolView : public QWidget, public IAudioNotifyReceiver
{
    Q_OBJECT
public:
    TinnitusToolView(TinnitusProcess *process, bool left, QWidget *parent = nullptr);
    ~TinnitusToolView() override;

    void createPanel();
    void createLiveView();
    // x is the normalised tinnitus frequency.
    void setMarkerFrequency(double x);
    void setSaturation(double s);

    bool isLeft() const { return m_left; }
    double markerFrequency() const { return m_markerFrequency; }
    UlmiSpectrumView *spectrumView() const { return m_spectrumView; }
    ZeDynamicSpectrumView *liveView() const { return m_liveView; }
    ZeGuiPanel *panel() const { return m_panel.data(); }
    void relayout();

    // The curve's bins are as wide as those the tool's curve is computed with.
    void sampleRateChanged() override;

public slots:
    void valueChanged(QGuiValue *value);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void markerFrom(int id);
    bool linked() const;
    void followBinWidth();

    QList<QGuiValue *> m_amplitudeValues;
    QPointer<ZeSpectrumTool> m_tool;
    double m_binWidth = 23.4375;
    double m_markerFrequency = 3000.0;
    TinnitusProcess *m_process;
    UlmiSpectrumView *m_spectrumView = nullptr;
    ZeDynamicSpectrumView *m_liveView = nullptr;
    QPointer<ZeGuiPanel> m_panel;
    ZeAudioSys *m_audioSys = nullptr; // the one this view listens to
    bool m_left;
};
