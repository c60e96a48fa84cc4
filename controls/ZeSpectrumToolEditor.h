#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>

class QGuiMovie;
class QGuiValue;
class QLabel;
class ZeSpectrumPlayer;
class ZeSpectrumTool;
class ZeValueGroupView;

// The editor window of a spectrum tool: bar editors of the tool's
// amplitude and frequency values, stacked in equal rows, and a small
// slider for the level of the live display.
class ZeSpectrumToolEditor : public QWidget
{
    Q_OBJECT
public:
    ZeSpectrumToolEditor(const QList<QGuiValue *> &amplitudeValues, const QList<QGuiValue *> &frequencyValues);

    void setFrequencyRange(double low, double high);
    ZeValueGroupView *amplitudeView() const { return m_amplitudeView; }
    ZeValueGroupView *frequencyView() const { return m_frequencyView; }
    QGuiMovie *levelSlider() const { return m_levelSlider; }
    // The live display's level (the slider's value × 50).
    double level() const { return m_level; }

public slots:
    void valueChanged(QGuiValue *value);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void layoutViews();

    QList<QPointer<QGuiValue>> m_amplitudeValues;
    QList<QPointer<QGuiValue>> m_frequencyValues;
    ZeValueGroupView *m_amplitudeView = nullptr;
    ZeValueGroupView *m_frequencyView = nullptr;
    QGuiMovie *m_levelSlider = nullptr;
    QGuiValue *m_levelValue = nullptr;
    double m_level = 12.5;
    int m_leftMargin = 4;
};

// The hooks the spectral library calls (filled by installControlKit()).
QWidget *openSpectrumToolEditor(ZeSpectrumTool *tool);
void setSpectrumToolEditorRange(QWidget *editor, double low, double high);
void addSpectrumPlayerButtons(ZeSpectrumPlayer *player, QWidget *editor, QGuiValue *loadValue, QGuiValue *saveValue);
