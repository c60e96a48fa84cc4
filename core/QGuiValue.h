#pragma once

#include <QDomDocument>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>

#include "core/ZeObject.h"

class QGuiValue;

// Formats and parses the display text of values its owner gives it.
class IValueTextProvider
{
public:
    virtual ~IValueTextProvider() = default;
    virtual QString valueToText(QGuiValue *value) = 0;
    // Parses the text and sets the value (through QGuiValue::setValue).
    virtual void textToValue(QGuiValue *value, const QString &text);
    // Chance to adjust what the user typed in a label, before it is used.
    virtual QString editedText(QGuiValue *value, const QString &text);
};

// The parameter object: one double (normally 0..1, an item index when menu
// items exist) with default, id, name, display text, flags and followers.
// Changed on the GUI thread; the audio thread just loads the double, lock-free.
class QGuiValue : public QObject, public ZeObject
{
    Q_OBJECT
public:
    QGuiValue(int id, QObject *parent = nullptr);
    ~QGuiValue() override;

    virtual double value() const { return m_value.load(std::memory_order_relaxed); }
    virtual double normalizedValue() const;
    virtual void toggle();
    virtual int id() const { return m_id; }
    virtual void setId(int id) { m_id = id; }
    virtual void setText(const QString &text);
    virtual QString text();
    virtual void attach(QObject *receiver, int id);
    // Connects valueChangedSignal to the receiver's slot valueChanged(QGuiValue*).
    virtual void connectTo(QObject *receiver);
    // Undoes connectTo; a null receiver cuts every connection of the signal.
    virtual void disconnectFrom(QObject *receiver);
    virtual void linkTo(QGuiValue *leader);
    virtual void unlinkFrom(QGuiValue *leader);
    virtual void startEdit();
    virtual void endEdit();
    virtual void setSquareLaw(bool on) { m_squareLaw = on; }
    virtual bool isSquareLaw() const { return m_squareLaw; }

public slots:
    virtual void setValue(double v);

public:
    virtual void addFollower(QGuiValue *follower);
    virtual void removeFollower(QGuiValue *follower);

    // Stores and notifies even when the value is unchanged or locked.
    void setValueAndNotify(double v);
    double defaultValue() const { return m_defaultValue; }
    void setDefaultValue(double v) { m_defaultValue = v; }
    void setEnabled(bool enabled);
    QStringList menuItems() const { return m_menuItems; }
    void setMenuItems(const QStringList &items);
    QString name() const { return m_name; }
    void setName(const QString &name) { m_name = name; }
    QString altName() const { return m_altName; }
    void setAltName(const QString &name) { m_altName = name; }
    QString altText() const { return m_altText; }
    void setAltText(const QString &text) { m_altText = text; }
    void setOptionFlag(bool on) { m_option = on; }
    bool optionFlag() const { return m_option; }
    void setTextProvider(IValueTextProvider *provider) { m_textProvider = provider; }
    IValueTextProvider *textProvider() const { return m_textProvider; }
    void setStored(bool stored) { m_stored = stored; }
    bool isStored() const { return m_stored; }
    // While locked, setValue ignores every request.
    void setLocked(bool locked);
    bool isLocked() const { return m_locked; }
    bool isEditing() const { return m_editing; }
    bool isEnabled() const { return m_enabled; }

    QDomDocument &dragDocument() { return m_dragDocument; }
    const QDomDocument &dragDocument() const { return m_dragDocument; }
    const QDomDocument &droppedDocument() const { return m_droppedDocument; }
    void setDroppedDocument(const QDomDocument &doc) { m_droppedDocument = doc; }

    QList<QGuiValue *> followers() const { return m_followers; }
    QList<QGuiValue *> leaders() const { return m_leaders; }
    // True when other is this value or follows it, directly or further down.
    bool reaches(const QGuiValue *other) const;

    // Run after the receivers of every change of any value (the audio
    // system wakes a resting output with it); set by one set-up call, null
    // for none.
    using ChangeHook = void (*)();
    static void setChangeHook(ChangeHook hook);

    // The item index of a value: truncated toward zero, -1 outside 0..count-1.
    static int menuIndex(double v, int count);
    // Figures shown to and typed by the user follow the window's language:
    // the default locale, which the main window sets to the language it
    // shows. Files never go through these and always keep a point.
    //
    // Reads a typed number, blanks around allowed, as that language writes
    // it: its decimal mark, and groups of three after its grouping mark
    // ("12,500.5" in English, "12.500,5" in German). The other decimal mark
    // reads too where it cannot be a grouping ("4000,5" in English, "4000.5"
    // in German, but "1,000" is a thousand there). An exponent may follow.
    // Anything else, NaN and infinity included, is not a number: ok false,
    // result 0.
    static double numberFromText(const QString &text, bool *ok = nullptr);
    // A typed level in decibels: a number as numberFromText reads it, or
    // "-inf" (silence, as read-outs write it), which gives minus infinity,
    // with or without "dB" at the end. "inf" and "nan" do not read.
    static double decibelsFromText(const QString &text, bool *ok = nullptr);
    // The text without its unit (case-sensitive), which counts only at the
    // very end, blanks around allowed; a unit anywhere else stays and so
    // keeps the text from reading as a number ("-6dB5" is no level).
    static QString withoutUnit(const QString &text, const QString &unit);
    // A figure for the user: QString::number's text with the language's
    // decimal mark, never grouped, so that numberFromText reads it back.
    static QString numberText(double v, char format = 'f', int precision = 6);

signals:
    void valueChangedSignal(QGuiValue *value);
    void startEditSignal(QGuiValue *value);
    void endEditSignal(QGuiValue *value);
    void textChangedSignal(QGuiValue *value);
    void valueChangedEnabled(bool status);
    void lockedStateChanged(bool locked);
    void menuItemsChanged(QGuiValue *value);

private:
    void setTextFromMenu();

    // Read by the audio thread while the GUI thread writes it.
    std::atomic<double> m_value{0.0};
    double m_defaultValue = 0.0;
    QStringList m_menuItems;
    QList<QGuiValue *> m_followers;
    QList<QGuiValue *> m_leaders;
    QString m_name;
    QString m_text;
    QString m_altName;
    QString m_altText;
    IValueTextProvider *m_textProvider = nullptr;
    int m_id;
    QDomDocument m_dragDocument;
    QDomDocument m_droppedDocument;
    bool m_editing = false;
    bool m_enabled = true;
    bool m_stored = true;
    bool m_locked = false;
    bool m_option = false;
    bool m_squareLaw = false;
};
