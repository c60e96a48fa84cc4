#pragma once

#include <QPointer>
#include <QWidget>

class QGuiValue;
class QTabWidget;
class TinnitusProcess;
class TinnitusToolView;
class ZeAudioFileBrowser;

// The main window's central view: the source pages on the left, both ears
// in the middle, the output column on the right. The shown page and the
// process's source value follow each other.
class TinnitusView : public QWidget
{
    Q_OBJECT
public:
    TinnitusView(TinnitusProcess *process, QWidget *parent = nullptr);
    ~TinnitusView() override;

    void createSourceTabs();
    void addLabelledSlider(QGuiValue *value, const QString &name, int &y);
    void createToolViews();
    void relayout();

    QTabWidget *tabs() const { return m_tabs; }
    QWidget *rightColumn() const { return m_rightColumn; }
    TinnitusToolView *leftView() const { return m_leftView; }
    TinnitusToolView *rightView() const { return m_rightView; }
    QGuiValue *saturationValue() const { return m_saturation; }

public slots:
    void graphChanged();
    void tabIndexChanged(int index);
    void valueChanged(QGuiValue *value);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QPointer<TinnitusProcess> m_process;
    TinnitusToolView *m_leftView = nullptr;
    TinnitusToolView *m_rightView = nullptr;
    QGuiValue *m_saturation = nullptr;
    QTabWidget *m_tabs = nullptr;
    QWidget *m_rightColumn = nullptr;
    QPointer<QWidget> m_synthPanel;
    QPointer<QWidget> m_generatorPanel;
    ZeAudioFileBrowser *m_fileBrowser = nullptr;
    int m_leftWidth = 210;
    int m_rightWidth = 210;
};
