#pragma once

#include <QLocale>

// The figures of fields and read-outs follow the default locale, which the
// main window sets to its language; this sets it for the life of the object
// and puts the one before back afterwards.
class WindowLanguage
{
public:
    explicit WindowLanguage(QLocale::Language language)
    {
        QLocale::setDefault(language == QLocale::German ? QLocale(QLocale::German, QLocale::Germany)
                                                        : QLocale(QLocale::English, QLocale::UnitedStates));
    }
    ~WindowLanguage() { QLocale::setDefault(m_previous); }
    WindowLanguage(const WindowLanguage &) = delete;
    WindowLanguage &operator=(const WindowLanguage &) = delete;

private:
    QLocale m_previous;
};
