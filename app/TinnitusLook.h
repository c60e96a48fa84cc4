#pragma once

#include <QLocale>
#include <QString>
#include <QTranslator>

#include <memory>

// The window's language and look as the whole program shows them: our
// German texts and Qt's own, the default locale (the figures of fields and
// the German button pictures follow it) and the application's style sheet.
// Made once the GUI application exists; its going takes the texts and the
// locale back (the style sheet stays, as nothing is drawn without it).
class TinnitusLook
{
public:
    // language: "de" loads the German texts from translationFile; any other
    // text leaves the program in English.
    TinnitusLook(const QString &language, const QString &translationFile);
    ~TinnitusLook();
    TinnitusLook(const TinnitusLook &) = delete;
    TinnitusLook &operator=(const TinnitusLook &) = delete;

    bool isGerman() const { return m_german; }
    // The German texts were found and are in use.
    bool isTranslated() const { return m_translated; }

    // The language a start shows from its first box on. The settings store
    // judges the file at its first use and may set it aside with a box, so
    // the stored choice is read here without a store, by the store's own
    // reader and rules, with no box and nothing written: the window's store
    // reads the same. Without a choice there: German on a German system,
    // English on any other.
    static QString languageBeforeSettings(const QLocale &system);

    // Where a start finds the German texts: translation/ulmisynth_de.qm in
    // the program's folder, or in the folder a test names (empty: the
    // program's again).
    static QString startTranslationFile();
    static void setStartTranslationFolder(const QString &folder);

    // The look a start put in place before its first box, handed on to the
    // main window, which takes it over; one that nobody takes is undone by
    // the start when it ends.
    static void setStartLook(std::unique_ptr<TinnitusLook> look);
    static std::unique_ptr<TinnitusLook> takeStartLook();

private:
    QTranslator m_translator;
    QTranslator m_qtTranslator; // Qt's own dialogs and key names
    QLocale m_previousLocale;
    bool m_german = false;
    bool m_translated = false;
    bool m_qtTranslated = false;
};
