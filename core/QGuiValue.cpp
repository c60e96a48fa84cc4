#include "core/QGuiValue.h"

#include <QLocale>
#include <QPointer>
#include <QVector>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

namespace {

std::atomic<QGuiValue::ChangeHook> g_changeHook{nullptr};

// Hands a change on to the followers of a value whose signal was just sent.
// The receiver may have deleted the value or relinked it, so everything goes
// through the guard: no member of a dead value is called or read, the walk
// runs over a copy, and a follower unlinked meanwhile is skipped. Answers
// whether the value still lives.
template <class Step>
bool handOnToFollowers(const QPointer<QGuiValue> &self, Step step)
{
    if (!self)
        return false;
    const QList<QGuiValue *> followers = self->followers();
    for (QGuiValue *f : followers) {
        if (!self)
            return false;
        if (self->followers().contains(f))
            step(f);
    }
    return !self.isNull();
}

} // namespace

void IValueTextProvider::textToValue(QGuiValue *value, const QString &text)
{
    (void)value;
    (void)text;
}

QString IValueTextProvider::editedText(QGuiValue *value, const QString &text)
{
    (void)value;
    return text;
}

QGuiValue::QGuiValue(int id, QObject *parent)
    : QObject(parent), ZeObject(QStringLiteral("QGuiValue"), nullptr), m_id(id)
{
}

QGuiValue::~QGuiValue()
{
    // Both sides of every link are kept, so neither a follower nor a leader
    // is left pointing at this value.
    const QList<QGuiValue *> followers = m_followers;
    for (QGuiValue *f : followers)
        f->unlinkFrom(this);
    const QList<QGuiValue *> leaders = m_leaders;
    for (QGuiValue *l : leaders)
        l->removeFollower(this);
    m_followers.clear();
    m_leaders.clear();
}

int QGuiValue::menuIndex(double v, int count)
{
    if (!std::isfinite(v))
        return -1;
    const double t = std::trunc(v);
    if (t < 0.0 || t >= double(count))
        return -1;
    return int(t);
}

namespace {

// The marks of the window's language, and the decimal mark of the other
// one ("," when the language writes ".", else ".").
struct NumberMarks
{
    QChar decimal;
    QChar group;
    QChar other;
};

NumberMarks languageMarks()
{
    const QLocale language;
    NumberMarks m;
    m.decimal = language.decimalPoint();
    m.group = language.groupSeparator();
    m.other = m.decimal == QLatin1Char('.') ? QLatin1Char(',') : QLatin1Char('.');
    return m;
}

bool allDigits(const QStringRef &s)
{
    for (const QChar c : s)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return true;
}

// "12,500,000" with the grouping mark: a first group of one to three digits
// not led by a zero, then groups of exactly three.
bool isGrouped(const QString &digits, QChar group)
{
    const QVector<QStringRef> parts = digits.splitRef(group);
    if (parts.size() < 2)
        return false;
    const QStringRef &first = parts.first();
    if (first.isEmpty() || first.size() > 3 || first.at(0) == QLatin1Char('0') || !allDigits(first))
        return false;
    for (int i = 1; i < parts.size(); ++i)
        if (parts.at(i).size() != 3 || !allDigits(parts.at(i)))
            return false;
    return true;
}

// The typed number rewritten as QString::toDouble reads it (a point, no
// grouping); empty when it is no number in the language's marks.
QString plainNumber(const QString &typed)
{
    const QString t = typed.trimmed();
    const NumberMarks marks = languageMarks();
    const auto isMark = [&](QChar c) { return c == marks.decimal || c == marks.group || c == marks.other; };
    int i = 0;
    QString sign;
    if (i < t.size() && (t.at(i) == QLatin1Char('-') || t.at(i) == QLatin1Char('+')))
        sign = t.at(i++);
    const int mantissaStart = i;
    while (i < t.size() && (t.at(i).isDigit() || isMark(t.at(i))))
        ++i;
    QString mantissa = t.mid(mantissaStart, i - mantissaStart);
    // An exponent, and nothing after it.
    const QString exponent = t.mid(i);
    if (!exponent.isEmpty()) {
        int k = 1;
        if (exponent.at(0) != QLatin1Char('e') && exponent.at(0) != QLatin1Char('E'))
            return QString();
        if (k < exponent.size() && (exponent.at(k) == QLatin1Char('-') || exponent.at(k) == QLatin1Char('+')))
            ++k;
        if (k == exponent.size() || !allDigits(exponent.midRef(k)))
            return QString();
    }
    for (const QChar c : mantissa)
        if (c.isDigit() && (c < QLatin1Char('0') || c > QLatin1Char('9')))
            return QString(); // digits of other scripts
    if (marks.decimal != marks.group && mantissa.count(marks.decimal) > 1)
        return QString();

    QString whole = mantissa;
    QString fraction;
    bool hasFraction = false;
    const int decimalAt = marks.decimal != marks.group ? mantissa.indexOf(marks.decimal) : -1;
    if (decimalAt >= 0) {
        whole = mantissa.left(decimalAt);
        fraction = mantissa.mid(decimalAt + 1);
        hasFraction = true;
    } else {
        // The other decimal mark, alone and where it cannot be a grouping.
        const int otherAt = mantissa.indexOf(marks.other);
        if (otherAt >= 0 && mantissa.count(marks.other) == 1
            && !(marks.other == marks.group && isGrouped(mantissa, marks.group))) {
            bool onlyOther = true;
            for (const QChar c : mantissa)
                if (!c.isDigit() && c != marks.other)
                    onlyOther = false;
            if (onlyOther) {
                whole = mantissa.left(otherAt);
                fraction = mantissa.mid(otherAt + 1);
                hasFraction = true;
            }
        }
    }
    if (!allDigits(QStringRef(&fraction)))
        return QString();
    if (!allDigits(QStringRef(&whole))) {
        if (!isGrouped(whole, marks.group))
            return QString();
        whole.remove(marks.group);
    }
    if (whole.isEmpty() && fraction.isEmpty())
        return QString();
    QString plain = sign + whole;
    if (hasFraction)
        plain += QLatin1Char('.') + fraction;
    return plain + exponent;
}

} // namespace

double QGuiValue::numberFromText(const QString &text, bool *ok)
{
    const QString plain = plainNumber(text);
    bool read = false;
    const double d = plain.isEmpty() ? 0.0 : plain.toDouble(&read);
    const bool good = read && std::isfinite(d);
    if (ok)
        *ok = good;
    return good ? d : 0.0;
}

double QGuiValue::decibelsFromText(const QString &text, bool *ok)
{
    const QString t = withoutUnit(text, QStringLiteral("dB"));
    if (t.compare(QLatin1String("-inf"), Qt::CaseInsensitive) == 0) {
        if (ok)
            *ok = true;
        return -std::numeric_limits<double>::infinity();
    }
    return numberFromText(t, ok);
}

QString QGuiValue::withoutUnit(const QString &text, const QString &unit)
{
    QString t = text.trimmed();
    if (!unit.isEmpty() && t.endsWith(unit, Qt::CaseSensitive)) {
        t.chop(unit.size());
        t = t.trimmed();
    }
    return t;
}

QString QGuiValue::numberText(double v, char format, int precision)
{
    QString text = QString::number(v, format, precision);
    const QChar decimal = languageMarks().decimal;
    if (decimal != QLatin1Char('.'))
        text.replace(QLatin1Char('.'), decimal);
    return text;
}

double QGuiValue::normalizedValue() const
{
    return std::clamp(value(), 0.0, 1.0);
}

void QGuiValue::toggle()
{
    setValue(value() == 0.0 ? 1.0 : 0.0);
}

void QGuiValue::setChangeHook(ChangeHook hook)
{
    g_changeHook.store(hook, std::memory_order_release);
}

void QGuiValue::setValue(double v)
{
    if (m_locked)
        return;
    if (v == m_value.load(std::memory_order_relaxed))
        return;
    setValueAndNotify(v);
}

void QGuiValue::setValueAndNotify(double v)
{
    // A NaN or infinity would reach the audio path and every follower.
    if (!std::isfinite(v))
        return;
    m_value.store(v, std::memory_order_relaxed);

    // A receiver may delete this value or change the follower list.
    QPointer<QGuiValue> self(this);
    emit valueChangedSignal(this);
    if (const ChangeHook hook = g_changeHook.load(std::memory_order_acquire))
        hook();
    if (!self)
        return;
    if (!m_menuItems.isEmpty()) {
        setTextFromMenu();
        if (!self)
            return;
    }
    handOnToFollowers(self, [v](QGuiValue *f) { f->setValueAndNotify(v); });
}

void QGuiValue::setTextFromMenu()
{
    const int index = menuIndex(value(), m_menuItems.size());
    if (index >= 0 && !m_menuItems.at(index).isEmpty())
        setText(m_menuItems.at(index));
}

void QGuiValue::setText(const QString &text)
{
    if (text == m_text)
        return;
    // The argument may live inside a value that a receiver deletes (a
    // leader's menu item): the followers get a copy of our own.
    const QString handed = text;
    m_text = handed;
    QPointer<QGuiValue> self(this);
    emit textChangedSignal(this);
    if (!handOnToFollowers(self, [&handed](QGuiValue *f) { f->setText(handed); }))
        return;
    if (m_textProvider)
        m_textProvider->textToValue(this, this->text());
}

QString QGuiValue::text()
{
    if (m_text.isEmpty() && !m_menuItems.isEmpty()) {
        const int index = menuIndex(value(), m_menuItems.size());
        if (index >= 0)
            m_text = m_menuItems.at(index);
    }
    return m_text;
}

void QGuiValue::setMenuItems(const QStringList &items)
{
    m_menuItems = items;
    QPointer<QGuiValue> self(this);
    setTextFromMenu();
    if (self)
        emit menuItemsChanged(this);
}

void QGuiValue::setEnabled(bool enabled)
{
    if (enabled == m_enabled)
        return;
    m_enabled = enabled;
    QPointer<QGuiValue> self(this);
    emit valueChangedEnabled(enabled);
    handOnToFollowers(self, [enabled](QGuiValue *f) { f->setEnabled(enabled); });
}

void QGuiValue::setLocked(bool locked)
{
    if (locked == m_locked)
        return;
    m_locked = locked;
    emit lockedStateChanged(locked);
}

void QGuiValue::startEdit()
{
    m_editing = true;
    QPointer<QGuiValue> self(this);
    emit startEditSignal(this);
    handOnToFollowers(self, [](QGuiValue *f) { f->startEdit(); });
}

void QGuiValue::endEdit()
{
    m_editing = false;
    QPointer<QGuiValue> self(this);
    emit endEditSignal(this);
    handOnToFollowers(self, [](QGuiValue *f) { f->endEdit(); });
}

void QGuiValue::attach(QObject *receiver, int id)
{
    connectTo(receiver);
    setId(id);
}

void QGuiValue::connectTo(QObject *receiver)
{
    if (!receiver)
        return;
    // Unique: connecting a receiver twice must not deliver every change twice.
    QObject::connect(this, SIGNAL(valueChangedSignal(QGuiValue*)), receiver, SLOT(valueChanged(QGuiValue*)),
                     Qt::ConnectionType(Qt::DirectConnection | Qt::UniqueConnection));
}

void QGuiValue::disconnectFrom(QObject *receiver)
{
    if (receiver)
        QObject::disconnect(this, SIGNAL(valueChangedSignal(QGuiValue*)), receiver, SLOT(valueChanged(QGuiValue*)));
    else
        QObject::disconnect(this, SIGNAL(valueChangedSignal(QGuiValue*)), nullptr, nullptr);
}

bool QGuiValue::reaches(const QGuiValue *other) const
{
    if (!other)
        return false;
    QList<const QGuiValue *> todo{this};
    QSet<const QGuiValue *> seen;
    while (!todo.isEmpty()) {
        const QGuiValue *v = todo.takeLast();
        if (v == other)
            return true;
        if (seen.contains(v))
            continue;
        seen.insert(v);
        for (const QGuiValue *f : v->m_followers)
            todo.append(f);
    }
    return false;
}

void QGuiValue::linkTo(QGuiValue *leader)
{
    if (!leader || m_leaders.contains(leader))
        return;
    leader->addFollower(this);
}

void QGuiValue::addFollower(QGuiValue *follower)
{
    if (!follower || m_followers.contains(follower))
        return;
    // Refuse a link that closes a cycle (this value itself included): a change
    // would travel around it without end.
    if (follower->reaches(this))
        return;
    m_followers.append(follower);
    if (!follower->m_leaders.contains(this))
        follower->m_leaders.append(this);
    follower->setValue(value());
}

void QGuiValue::unlinkFrom(QGuiValue *leader)
{
    if (!leader || !m_leaders.contains(leader))
        return;
    leader->removeFollower(this);
    m_leaders.removeAll(leader);
}

void QGuiValue::removeFollower(QGuiValue *follower)
{
    if (!follower)
        return;
    // Only a listed follower is touched: the pointer may be stale otherwise.
    if (m_followers.removeAll(follower) > 0)
        follower->m_leaders.removeAll(this);
}
