#pragma once

#include <QElapsedTimer>

#include <QLocale>
#include <QPointer>
#include <QSize>

#include <memory>

#include "app/TinnitusLook.h"
#include "controls/ZeGenericPlugView.h"

class QAction;
class QLabel;
class QMenu;
class QTimer;
class TinnitusProcess;
class TinnitusView;
class ZeOscillatorPool;
class ZeSpectrumSamplePool;

// The program's main window: it puts the application together once the
// modules run (pools, tinnitus process, menu, central view), keeps its
// geometry and language in the settings and ends the program when closed.
class TinnitusWindow : public ZeGenericPlugView
{
    Q_OBJECT
public:
    explicit TinnitusWindow(ZeObject *owner);
    ~TinnitusWindow() override;

    TinnitusProcess *process() const { return m_process; }
    TinnitusView *view() const { return m_view; }
    QMenu *fileMenu() const { return m_fileMenu; }
    QAction *exitAction() const { return m_exitAction; }
    QAction *setupAction() const { return m_setupAction; }
    bool isTranslated() const { return m_look && m_look->isTranslated(); }
    // Beside the menu: shown while no output plays (its sound server went
    // away, say), so nothing in the window looks as if it sounded.
    QLabel *audioStatus() const { return m_audioStatus; }
    // Looks at the audio system now; a timer does it twice a second.
    void updateAudioStatus();

    // The size a start opens at when none is stored and the screen has
    // room; the screenshot tool takes the README's picture at it too.
    static QSize defaultSize() { return QSize(1400, 800); }

    // For an end that skips this window's destruction (exit() when the
    // display is gone): the sound fades out as at a quit, and everything
    // the destruction writes is written (the window's and the process's
    // settings, the presets, the samples folder). Nothing is taken down.
    void saveForSuddenEnd();

    // The language of a start: the stored setting when there is one, else
    // German on a German system and English on any other.
    static QString startLanguage(const QLocale &system);

    // What "Setup..." opens; tests put their own in so nothing blocks.
    using SetupRunner = void (*)(TinnitusWindow *window);
    static void setSetupRunner(SetupRunner runner);

public slots:
    void setup();

protected:
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    // Minimised or hidden, nobody sees the meters: the mixer lets them be.
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void createActions();
    void createMenus();
    void restoreSettings();
    void saveSettings();
    // What the process (its settings, the presets) and the sample pool
    // write at their ends, written now.
    void saveProcessAndPools();
    void tellMetersSeen(bool shown);

    // The translation, the locale and the style sheet, taken back with the window.
    std::unique_ptr<TinnitusLook> m_look;
    QString m_language = QStringLiteral("de");
    TinnitusProcess *m_process = nullptr;
    TinnitusView *m_view = nullptr;
    QAction *m_setupAction = nullptr;
    QAction *m_exitAction = nullptr;
    QMenu *m_fileMenu = nullptr;
    ZeOscillatorPool *m_oscillatorPool = nullptr;
    ZeSpectrumSamplePool *m_samplePool = nullptr;
    QLabel *m_audioStatus = nullptr;
    QTimer *m_audioStatusTimer = nullptr;
    QElapsedTimer m_shown;
};

TinnitusWindow *createTinnitusWindow(ZeObject *owner);
