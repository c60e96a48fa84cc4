#include "core/ZeNode.h"

#include "core/ZeUtilities.h"

#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include <algorithm>
#include <cctype>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <locale.h>

namespace {

ZeNodeFactory &nodeFactory()
{
    static ZeNodeFactory factory;
    return factory;
}

QString &tagNameSetting()
{
    static QString name = QStringLiteral("ZeNode");
    return name;
}

bool g_useClassNameAsTag = false;

const QString kProperties = QStringLiteral("properties");
const QString kCreationDateFormat = QStringLiteral("yyMMddhhmmss");

// Elements made for a node that lives in no document of its own are created
// here: a detached QDom element must not outlive the document that made it.
QDomDocument &scratchDocument()
{
    static QDomDocument doc;
    if (doc.isNull())
        doc.appendChild(doc.createComment(QStringLiteral("scratch")));
    return doc;
}

// Class names become tags in class-name tag mode; a name that is not a valid
// XML name would make the whole document unreadable, so it gets the node tag.
bool isValidTagName(const QString &name)
{
    if (name.isEmpty())
        return false;
    const QChar first = name.at(0);
    if (!(first.isLetter() || first == QLatin1Char('_')))
        return false;
    for (const QChar c : name) {
        if (!(c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('-') || c == QLatin1Char('.')))
            return false;
    }
    return true;
}

QString elementText(const QDomElement &element)
{
    QString text;
    QTextStream stream(&text);
    element.save(stream, 1);
    stream.flush();
    return text;
}

enum class FileRead { Missing, Unreadable, Ok };

// Missing, unopenable and empty files are "no document"; oversized ones, and
// anything at the path that is not a regular file (a FIFO would block the
// read for ever), are unreadable (reported like a document that does not
// parse).
FileRead readDocumentFile(const QString &path, QByteArray &bytes)
{
    QFile file(path);
    switch (openRegularFile(file)) {
    case ZeFileOpen::Opened:
        break;
    case ZeFileOpen::NotRegular:
        return FileRead::Unreadable;
    case ZeFileOpen::Missing:
    case ZeFileOpen::Failed:
        return FileRead::Missing;
    }
    if (file.size() > ZeNode::maxDocumentSize)
        return FileRead::Unreadable;
    bytes = file.read(ZeNode::maxDocumentSize + 1);
    if (bytes.isEmpty())
        return FileRead::Missing;
    if (bytes.size() > ZeNode::maxDocumentSize)
        return FileRead::Unreadable;
    return FileRead::Ok;
}

// One pass over the bytes before the parser sees them, in time linear in
// their size: the nesting depth, the attributes of every element, no DTD (so
// no entity can expand) and no reference to an entity that is not built in.
// (Qt's stream reader compares each attribute of an element with all before
// it: 80,000 on one element took it 23 s.) It is no well-formedness check,
// the parser makes that; but in a document that is well-formed up to some
// point it sees what a parser sees up to there, so nothing beyond the limits
// reaches one.
class DocumentGate
{
public:
    DocumentGate(const QByteArray &data, int maxDepth, int maxAttributes)
        : m_p(data.constData()), m_end(data.constData() + data.size()), m_maxDepth(maxDepth),
          m_maxAttributes(maxAttributes)
    {
    }

    bool pass()
    {
        // XML text holds no NUL: these are UTF-16 or UTF-32 bytes, or none
        // of ours.
        if (std::memchr(m_p, 0, size_t(m_end - m_p)))
            return false;
        int depth = 0;
        while (m_p < m_end) {
            const char c = *m_p++;
            if (c == '&') {
                if (!reference())
                    return false;
                continue;
            }
            if (c != '<')
                continue;
            if (m_p == m_end)
                return true; // cut off: the parser refuses it
            switch (*m_p) {
            case '?':
                if (!skipPast("?>"))
                    return true;
                break;
            case '!':
                if (startsWith("!--")) {
                    if (!skipPast("-->"))
                        return true;
                } else if (startsWith("![CDATA[")) {
                    if (!skipPast("]]>"))
                        return true;
                } else {
                    return false; // a DTD, or nothing XML knows
                }
                break;
            case '/':
                --depth;
                if (!skipPast(">"))
                    return true;
                break;
            default: {
                bool empty = false;
                const Tag tag = startTag(empty);
                if (tag == Tag::Refused)
                    return false;
                if (tag == Tag::CutOff)
                    return true;
                if (!empty && ++depth > m_maxDepth)
                    return false;
                break;
            }
            }
        }
        return true;
    }

private:
    enum class Tag { Done, CutOff, Refused };

    bool startsWith(const char *text) const
    {
        const size_t n = std::strlen(text);
        return size_t(m_end - m_p) >= n && std::memcmp(m_p, text, n) == 0;
    }

    // Moves past the next occurrence of text; false when there is none.
    bool skipPast(const char *text)
    {
        const size_t n = std::strlen(text);
        const char *found = std::search(m_p, m_end, text, text + n);
        if (found == m_end)
            return false;
        m_p = found + n;
        return true;
    }

    // Attributes are the '=' outside quoted values. m_p is on the name.
    Tag startTag(bool &empty)
    {
        int attributes = 0;
        char quote = 0;
        char previous = 0;
        while (m_p < m_end) {
            const char c = *m_p++;
            if (quote) {
                if (c == quote)
                    quote = 0;
                else if (c == '&' && !reference())
                    return Tag::Refused;
                continue;
            }
            if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '=') {
                if (++attributes > m_maxAttributes)
                    return Tag::Refused;
            } else if (c == '>') {
                empty = previous == '/';
                return Tag::Done;
            }
            previous = c;
        }
        return Tag::CutOff;
    }

    // After '&': only the five built-in entities and character references
    // exist without a DTD. m_p ends after the ';'.
    bool reference()
    {
        static const char *const builtIn[] = {"amp;", "lt;", "gt;", "quot;", "apos;"};
        for (const char *name : builtIn) {
            if (startsWith(name)) {
                m_p += std::strlen(name);
                return true;
            }
        }
        if (m_p == m_end || *m_p != '#')
            return false;
        ++m_p;
        const bool hex = m_p < m_end && *m_p == 'x';
        if (hex)
            ++m_p;
        const char *digits = m_p;
        while (m_p < m_end && (std::isdigit(uchar(*m_p)) || (hex && std::isxdigit(uchar(*m_p)))))
            ++m_p;
        if (m_p == digits || m_p == m_end || *m_p != ';')
            return false;
        ++m_p;
        return true;
    }

    const char *m_p;
    const char *const m_end;
    const int m_maxDepth;
    const int m_maxAttributes;
};

// The gate reads bytes; a parser handed bytes decodes them as the document
// declares, and in UTF-7 or UTF-16 the markup is no byte the gate sees. Our
// writers write UTF-8 alone, mostly without a declaration, so a document
// that declares another encoding is refused, and the parser is handed the
// text decoded here as UTF-8, whatever it declares. In UTF-8 every
// character below 128 is its own byte and no other byte sequence decodes to
// one, so the parser reads the markup the gate judged. (UTF-16 and UTF-32,
// with a byte order mark or without, hold NUL bytes, which the gate refuses.)
bool declaresUtf8OrNothing(const QByteArray &data)
{
    // Where a parser looks for a declared encoding: the first quoted value
    // after "encoding" in a declaration up to its first '>', behind a UTF-8
    // byte order mark if there is one.
    const int start = data.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    if (data.mid(start, 5) != "<?xml")
        return true;
    const int end = data.indexOf('>', start);
    const QByteArray declaration = data.mid(start, end < 0 ? -1 : end - start);
    const int name = declaration.indexOf("encoding");
    if (name < 0)
        return true;
    int open = name;
    while (open < declaration.size() && declaration[open] != '"' && declaration[open] != '\'')
        ++open;
    int close = open + 1;
    while (close < declaration.size() && declaration[close] != '"' && declaration[close] != '\'')
        ++close;
    if (close >= declaration.size())
        return false;
    return declaration.mid(open + 1, close - open - 1).compare("UTF-8", Qt::CaseInsensitive) == 0;
}

// Two-digit years in "creationDate" are years of this century.
QDateTime parseCreationDate(const QString &text)
{
    if (text.size() == 12)
        return QDateTime::fromString(QStringLiteral("20") + text, QStringLiteral("yyyyMMddhhmmss"));
    return QDateTime::fromString(text, kCreationDateFormat);
}

} // namespace

void setNodeFactory(ZeNodeFactory factory) { nodeFactory() = std::move(factory); }

ZeNode *createNodeForClass(const QString &className)
{
    const ZeNodeFactory &factory = nodeFactory();
    return factory ? factory(className) : nullptr;
}

// ---------------------------------------------------------------- lifetime

ZeNode::ZeNode(const QString &className, QObject *parentNode, ZeObject *ownerObject)
    : QObject(nullptr), ZeObject(className, ownerObject), m_parent(parentNode)
{
    setObjectName(QStringLiteral("ZeNode: ") + className);
}

ZeNode::~ZeNode()
{
    // A node deleted while still listed by its parent must not stay behind
    // there as a dangling pointer.
    if (ZeNode *parent = parentNode())
        parent->m_children.removeAll(this);
}

// ---------------------------------------------------------------- settings

void ZeNode::setNodeTagName(const QString &tagName) { tagNameSetting() = tagName; }
QString ZeNode::nodeTagName() { return tagNameSetting(); }
void ZeNode::setUseClassNameAsTag(bool on) { g_useClassNameAsTag = on; }
bool ZeNode::useClassNameAsTag() { return g_useClassNameAsTag; }

// ---------------------------------------------------------------- properties

void ZeNode::setSelected(bool selected)
{
    m_selected = selected;
    emit selectionChanged();
}

bool ZeNode::writeProperties(QDomElement &, QDomElement &) { return true; }
bool ZeNode::readProperties(const QDomElement &, const QDomElement &) { return true; }

void ZeNode::setSelectedRecursive(bool selected)
{
    m_selected = selected;
    const QList<ZeNode *> list = m_children;
    for (ZeNode *child : list)
        child->setSelectedRecursive(selected);
    emit selectionChanged();
}

void ZeNode::setCreationDate(const QDateTime &date) { m_creationDate = date; }

void ZeNode::setCreationDateRecursive(const QDateTime &date)
{
    setCreationDate(date);
    const QList<ZeNode *> list = m_children;
    for (ZeNode *child : list)
        child->setCreationDateRecursive(date);
}

QDateTime ZeNode::creationDate() const { return m_creationDate; }

QStringList ZeNode::childOwners() const
{
    QStringList owners;
    for (ZeNode *child : m_children) {
        const QString o = child->owner();
        if (!owners.contains(o))
            owners.append(o);
    }
    return owners;
}

QStringList ZeNode::allOwners() const
{
    QStringList owners;
    owners.append(owner());
    const QList<ZeNode *> list = m_children;
    for (ZeNode *child : list) {
        const QStringList sub = child->allOwners();
        for (const QString &o : sub) {
            if (!owners.contains(o))
                owners.append(o);
        }
    }
    return owners;
}

void ZeNode::setOwnerObjectRecursive(ZeObject *ownerObject)
{
    setOwnerObject(ownerObject);
    const QList<ZeNode *> list = m_children;
    for (ZeNode *child : list)
        child->setOwnerObjectRecursive(ownerObject);
}

// ---------------------------------------------------------------- tree

bool ZeNode::ownsChildren() const { return m_ownsChildren; }
void ZeNode::setOwnsChildren(bool owns) { m_ownsChildren = owns; }
int ZeNode::childCount() const { return m_children.size(); }

int ZeNode::descendantCount() const
{
    int count = m_children.size();
    for (ZeNode *child : m_children)
        count += child->descendantCount();
    return count;
}

int ZeNode::childCountOfClass(const QString &className) const
{
    int count = 0;
    for (ZeNode *child : m_children) {
        if (child->typeName() == className)
            ++count;
    }
    return count;
}

// A node may not become a child of itself or of its own descendants: the tree
// walks would never end.
static bool wouldMakeCycle(ZeNode *parent, ZeNode *child)
{
    for (ZeNode *n = parent; n; n = n->parentNode()) {
        if (n == child)
            return true;
    }
    return false;
}

void ZeNode::addChild(ZeNode *child)
{
    if (!child || m_children.contains(child) || wouldMakeCycle(this, child))
        return;
    child->setParentNode(this);
    child->setCreationDate(m_creationDate);
    m_children.append(child);
}

void ZeNode::insertChild(ZeNode *child, ZeNode *before)
{
    if (!child || m_children.contains(child) || wouldMakeCycle(this, child))
        return;
    child->setParentNode(this);
    child->setCreationDate(m_creationDate);
    if (!before) {
        m_children.prepend(child);
        return;
    }
    const int at = m_children.indexOf(before);
    if (at < 0)
        m_children.append(child);
    else
        m_children.insert(at, child);
}

void ZeNode::detachChild(ZeNode *child, bool withSubtree)
{
    // Only our own children: anything else belongs to someone else.
    if (!child || !m_children.contains(child))
        return;
    aboutToRemoveChild(child);
    if (withSubtree)
        child->deleteChildren(QString());
    child->setParentNode(nullptr);
    m_children.removeAll(child);
    if (m_ownsChildren)
        child->release();
}

void ZeNode::deleteChild(ZeNode *child) { detachChild(child, true); }
void ZeNode::removeChild(ZeNode *child) { detachChild(child, false); }
void ZeNode::aboutToRemoveChild(ZeNode *) {}

void ZeNode::deleteChildren(const QString &className)
{
    const QList<ZeNode *> list = m_children;
    if (!className.isEmpty()) {
        for (ZeNode *child : list) {
            // An earlier deletion may have taken this one along already.
            if (m_children.contains(child) && child->typeName() == className)
                deleteChild(child);
        }
        return;
    }
    const QStringList order = childCreationOrder(false);
    if (order.isEmpty()) {
        for (ZeNode *child : list)
            deleteChild(child);
        return;
    }
    for (int i = order.size() - 1; i >= 0; --i) {
        if (ZeNode *child = findChildByClassName(order.at(i)))
            deleteChild(child);
    }
}

ZeNode *ZeNode::clonedFrom() const { return m_clonedFrom.data(); }
void ZeNode::setParentNode(QObject *parent) { m_parent = parent; }
ZeNode *ZeNode::parentNode() const { return qobject_cast<ZeNode *>(m_parent.data()); }

ZeNode *ZeNode::rootNode()
{
    ZeNode *parent = parentNode();
    return parent ? parent->rootNode() : this;
}

ZeNode *ZeNode::findAncestor(const QString &className) const
{
    const QByteArray cls = className.toLatin1();
    for (ZeNode *n = parentNode(); n; n = n->parentNode()) {
        if (n->inherits(cls.constData()))
            return n;
    }
    return nullptr;
}

namespace {
// The first child that matches, in child order; null when none does.
template <class Match>
ZeNode *firstChildWhere(const QList<ZeNode *> &children, Match match)
{
    const auto it = std::find_if(children.begin(), children.end(), match);
    return it == children.end() ? nullptr : *it;
}
} // namespace

ZeNode *ZeNode::findChildByClassName(const QString &className) const
{
    return firstChildWhere(m_children, [&](const ZeNode *c) { return c->typeName() == className; });
}

ZeNode *ZeNode::findChildByName(const QString &name) const
{
    return firstChildWhere(m_children, [&](const ZeNode *c) { return c->name() == name; });
}

ZeNode *ZeNode::findChildByOwner(const QString &owner) const
{
    return firstChildWhere(m_children, [&](const ZeNode *c) { return c->owner() == owner; });
}

ZeNode *ZeNode::findChildByIndex(int index) const
{
    return firstChildWhere(m_children, [&](const ZeNode *c) { return c->index() == index; });
}

QList<ZeNode *> ZeNode::children() const { return m_children; }

QList<ZeNode *> ZeNode::findChildren(const QString &className, bool recursive) const
{
    QList<ZeNode *> found;
    const QList<ZeNode *> list = m_children;
    for (ZeNode *child : list) {
        if (child->typeName() == className)
            found.append(child);
        if (recursive)
            found.append(child->findChildren(className, true));
    }
    return found;
}

QList<ZeNode *> ZeNode::findChildrenOfType(const QString &className) const
{
    const QByteArray cls = className.toLatin1();
    QList<ZeNode *> found;
    for (ZeNode *child : m_children) {
        if (child->inherits(cls.constData()))
            found.append(child);
    }
    return found;
}

QString ZeNode::rootName() { return rootNode()->name(); }
QString ZeNode::rootOwner() { return rootNode()->owner(); }
QStringList ZeNode::childCreationOrder(bool) const { return QStringList(); }

QStringList ZeNode::childNames(const QString &className) const
{
    QStringList names;
    for (ZeNode *child : m_children) {
        if (className.isEmpty() || child->typeName() == className)
            names.append(child->name());
    }
    return names;
}

ZeNode *ZeNode::createChild(const QDomElement &, const QString &) { return nullptr; }

// ---------------------------------------------------------------- attributes

// Characters XML cannot carry in any form (most control characters, lone
// surrogates, U+FFFE and U+FFFF) are dropped: written raw they would make the
// whole document unreadable.
static QString xmlSafeText(const QString &text)
{
    const auto allowed = [](const QString &t, int i) {
        const ushort c = t.at(i).unicode();
        if (c < 0x20)
            return c == 0x09 || c == 0x0A || c == 0x0D;
        if (c == 0xFFFE || c == 0xFFFF)
            return false;
        if (QChar::isHighSurrogate(c))
            return i + 1 < t.size() && t.at(i + 1).isLowSurrogate();
        if (QChar::isLowSurrogate(c))
            return i > 0 && t.at(i - 1).isHighSurrogate();
        return true;
    };
    int i = 0;
    while (i < text.size() && allowed(text, i))
        ++i;
    if (i == text.size())
        return text;
    QString clean = text.left(i);
    for (; i < text.size(); ++i) {
        if (allowed(text, i))
            clean.append(text.at(i));
    }
    return clean;
}

void ZeNode::writeAttribute(QDomDocument document, QDomElement &element, const QString &name,
                            const QString &rawText)
{
    if (element.isNull())
        return;
    const QString text = xmlSafeText(rawText);
    if (document.isNull()) {
        element.setAttribute(name, text);
        return;
    }
    QDomAttr attr = document.createAttribute(name);
    attr.setValue(text);
    element.setAttributeNode(attr);
}

QString ZeNode::doubleToText(double value, int precision)
{
    // The C library's own %g and %f forms (its rounding included), always in
    // the "C" locale: the application sets the user's locale at start, and a
    // decimal comma must never reach a file.
    static const locale_t cLocale = newlocale(LC_NUMERIC_MASK, "C", locale_t(nullptr));
    char buffer[512];
    const locale_t previous = cLocale ? uselocale(cLocale) : locale_t(nullptr);
    if (precision > 0)
        std::snprintf(buffer, sizeof buffer, "%.*f", std::min(precision, 100), value);
    else
        std::snprintf(buffer, sizeof buffer, "%.6g", value);
    if (cLocale)
        uselocale(previous);
    return QString::fromLatin1(buffer);
}

double ZeNode::textToDouble(const QString &text, bool *ok)
{
    bool good = false;
    double v = text.toDouble(&good);
    if (!good || !std::isfinite(v)) {
        good = false;
        v = 0.0;
    }
    if (ok)
        *ok = good;
    return v;
}

void ZeNode::writeInt64Attribute(QDomElement &element, const QString &name, qint64 value) const
{
    writeAttribute(element.ownerDocument(), element, name, QString::number(value));
}

void ZeNode::writeIntAttribute(QDomElement &element, const QString &name, int value) const
{
    writeAttribute(element.ownerDocument(), element, name, QString::number(value));
}

void ZeNode::writeUInt64Attribute(QDomElement &element, const QString &name, quint64 value) const
{
    writeAttribute(element.ownerDocument(), element, name, QString::number(value));
}

void ZeNode::writeDoubleAttribute(QDomElement &element, const QString &name, double value, int precision) const
{
    writeAttribute(element.ownerDocument(), element, name, doubleToText(value, precision));
}

void ZeNode::writeStringAttribute(QDomElement &element, const QString &name, const QString &value) const
{
    writeAttribute(element.ownerDocument(), element, name, value);
}

namespace {
// A missing attribute gives the default; one that does not read as a number gives 0.
template <class T>
T readNumber(const QDomElement &element, const QString &name, T defaultValue, T (QString::*convert)(bool *, int) const)
{
    if (!element.hasAttribute(name))
        return defaultValue;
    bool ok = false;
    const T v = (element.attribute(name).*convert)(&ok, 10);
    return ok ? v : 0;
}
} // namespace

QString ZeNode::readStringAttribute(const QDomElement &element, const QString &name,
                                    const QString &defaultValue) const
{
    if (!element.hasAttribute(name))
        return defaultValue;
    return element.attribute(name);
}

int ZeNode::readIntAttribute(const QDomElement &element, const QString &name, int defaultValue) const
{
    return readNumber(element, name, defaultValue, &QString::toInt);
}

qint64 ZeNode::readInt64Attribute(const QDomElement &element, const QString &name, qint64 defaultValue) const
{
    return readNumber(element, name, defaultValue, &QString::toLongLong);
}

quint64 ZeNode::readUInt64Attribute(const QDomElement &element, const QString &name, quint64 defaultValue) const
{
    return readNumber(element, name, defaultValue, &QString::toULongLong);
}

double ZeNode::readDoubleAttribute(const QDomElement &element, const QString &name, double defaultValue) const
{
    // A missing attribute gives the default as it would have been stored.
    if (!element.hasAttribute(name))
        return textToDouble(doubleToText(defaultValue));
    return textToDouble(element.attribute(name));
}

// ---------------------------------------------------------------- writing

QDomDocument ZeNode::document()
{
    ZeNode *parent = parentNode();
    return parent ? parent->document() : QDomDocument();
}

QDomElement ZeNode::toElement(QDomDocument doc)
{
    if (doc.isNull())
        doc = scratchDocument();
    const QString cls = typeName();
    const QString tag = (useClassNameAsTag() && isValidTagName(cls)) ? cls : nodeTagName();
    QDomElement element = doc.createElement(tag);
    QDomElement props = doc.createElement(kProperties);
    element.appendChild(props);
    writeStringAttribute(props, QStringLiteral("className"), cls);
    writeStringAttribute(props, QStringLiteral("name"), name());
    writeStringAttribute(props, QStringLiteral("owner"), owner());
    writeIntAttribute(props, QStringLiteral("index"), index());
    writeIntAttribute(props, QStringLiteral("nodeID"), nodeID());
    writeIntAttribute(props, QStringLiteral("selected"), isSelected() ? 1 : 0);
    writeStringAttribute(props, QStringLiteral("version"), version());
    if (m_creationDate.isValid())
        writeStringAttribute(props, QStringLiteral("creationDate"), m_creationDate.toString(kCreationDateFormat));
    writeProperties(element, props);
    const QList<ZeNode *> list = m_children;
    for (ZeNode *child : list) {
        const QDomDocument own = child->document();
        element.appendChild(child->toElement(own.isNull() ? doc : own));
    }
    return element;
}

QDomElement ZeNode::toElementInOwnDocument() { return toElement(document()); }

QDomDocument ZeNode::createDocument(const QString &documentType)
{
    QDomDocument doc;
    QDomElement root = doc.createElement(documentType.isEmpty() ? QStringLiteral("ZeDocument") : documentType);
    doc.appendChild(root);
    const QDomDocument own = document();
    root.appendChild(toElement(own.isNull() ? doc : own));
    return doc;
}

bool ZeNode::saveToFile(const QString &path, const QString &documentType)
{
    m_saveError.clear();
    if (path.isEmpty()) {
        m_saveError = tr("No file name.");
        return false;
    }
    const QByteArray bytes = createDocument(documentType).toByteArray(1);
    if (bytes.isEmpty()) {
        m_saveError = tr("The document is empty.");
        return false;
    }
    // A folder that cannot be made fails the save's open, which tells why
    // (a file in its way, no permission).
    ensureDirectory(QFileInfo(path).absolutePath());
    // The old file is replaced only by a complete new one. A document may
    // be a link into a folder of the user's own: the file it leads to is
    // written, as long as it is a regular file.
    return saveBytes(path, bytes, ZeLinks::FollowToRegular, &m_saveError);
}

// ---------------------------------------------------------------- reading

namespace {
// The box of a loader that met a document it cannot read.
void showLoadError(const QString &title)
{
    showWarning(nullptr, title, ZeNode::tr("Can't read this file, unknown document type."), QMessageBox::Ok);
}

// The file step of a loader: a missing or empty file is quietly no
// document, one too large to read gets the loader's box like bad content.
bool readDocumentForLoader(const QString &path, QByteArray &bytes, bool showErrors, const QString &errorTitle)
{
    switch (readDocumentFile(path, bytes)) {
    case FileRead::Ok:
        return true;
    case FileRead::Unreadable:
        if (showErrors)
            showLoadError(errorTitle);
        return false;
    case FileRead::Missing:
        break;
    }
    return false;
}
} // namespace

bool ZeNode::parseDocument(const QByteArray &data, const QString &documentType, QDomDocument &document,
                           qint64 maxSize, bool namespaceProcessing)
{
    (void)documentType;
    if (data.isEmpty() || data.size() > std::min(maxSize, maxDocumentSize))
        return false;
    if (!declaresUtf8OrNothing(data))
        return false;
    // Bound the nesting and the attributes before anything builds a tree
    // from it; node documents never carry a DTD, so none is accepted (no
    // entity expansion).
    if (!DocumentGate(data, maxDocumentDepth, maxElementAttributes).pass())
        return false;
    QDomDocument doc;
    if (!doc.setContent(QString::fromUtf8(data), namespaceProcessing))
        return false;
    document = doc;
    return true;
}

QDomElement ZeNode::rootNodeElement(const QDomDocument &document)
{
    const QDomElement root = document.documentElement();
    if (root.isNull())
        return QDomElement();
    if (useClassNameAsTag())
        return root.firstChildElement();
    return root.firstChildElement(nodeTagName());
}

bool ZeNode::isNodeElement(const QDomElement &element)
{
    if (element.isNull())
        return false;
    if (!useClassNameAsTag() && element.tagName() == nodeTagName())
        return true;
    const QDomElement props = element.firstChildElement(kProperties);
    return !props.isNull() && !props.attribute(QStringLiteral("className")).isEmpty();
}

bool ZeNode::readFromElement(const QDomElement &element, bool keepChildren)
{
    if (!keepChildren)
        deleteChildren(QString());
    if (element.isNull())
        return false;
    const QDomElement props = element.firstChildElement(kProperties);
    if (props.isNull())
        return false;
    const int oldId = m_nodeId;
    setTypeName(readStringAttribute(props, QStringLiteral("className"), QString()));
    m_name = readStringAttribute(props, QStringLiteral("name"), QString());
    setOwner(readStringAttribute(props, QStringLiteral("owner"), QString()));
    m_index = readIntAttribute(props, QStringLiteral("index"), -1);
    m_nodeId = readIntAttribute(props, QStringLiteral("nodeID"), 0);
    m_selected = readIntAttribute(props, QStringLiteral("selected"), 0) != 0;
    m_version = readStringAttribute(props, QStringLiteral("version"), QString());
    const QString date = readStringAttribute(props, QStringLiteral("creationDate"), QString());
    if (!date.isEmpty())
        m_creationDate = parseCreationDate(date);
    readProperties(element, props);
    if (m_nodeId == 0)
        m_nodeId = oldId;
    return true;
}

void ZeNode::loadCompleted() {}

ZeNode *ZeNode::createNodeFromElement(const QDomElement &element, ZeNode *parent, ZeNode *factory)
{
    if (element.isNull())
        return nullptr;
    const QDomElement props = element.firstChildElement(kProperties);
    if (props.isNull())
        return nullptr;
    const QString cls = props.attribute(QStringLiteral("className"));
    if (cls.isEmpty())
        return nullptr;
    ZeNode *node = factory ? factory->createChild(element, cls) : createNodeForClass(cls);
    if (!node)
        return nullptr;
    if (!factory && parent)
        parent->addChild(node);
    node->readFromElement(element, factory != nullptr);

    const QStringList order = node->childCreationOrder(true);
    if (order.isEmpty()) {
        for (QDomNode n = element.firstChild(); !n.isNull(); n = n.nextSibling()) {
            if (!n.isElement())
                continue;
            const QDomElement childElement = n.toElement();
            if (isNodeElement(childElement))
                createNodeFromElement(childElement, node, factory);
        }
    } else {
        for (const QString &wanted : order) {
            for (QDomElement c = element.firstChildElement(); !c.isNull(); c = c.nextSiblingElement()) {
                if (isNodeElement(c)
                    && c.firstChildElement(kProperties).attribute(QStringLiteral("className")) == wanted) {
                    createNodeFromElement(c, node, nullptr);
                    break;
                }
            }
        }
    }
    node->loadCompleted();
    return node;
}

ZeNode *ZeNode::createTreeFromDocument(const QDomDocument &document, ZeNode *parent)
{
    const QDomElement element = rootNodeElement(document);
    if (element.isNull())
        return nullptr;
    return createNodeFromElement(element, parent, nullptr);
}

ZeNode *ZeNode::loadFromData(const QByteArray &data, const QString &documentType, bool showErrors)
{
    QDomDocument doc;
    if (!parseDocument(data, documentType, doc)) {
        if (showErrors)
            showLoadError(tr("Load project error"));
        return nullptr;
    }
    return createTreeFromDocument(doc, nullptr);
}

ZeNode *ZeNode::loadFromFile(const QString &path, const QString &documentType, bool showErrors)
{
    QByteArray bytes;
    if (!readDocumentForLoader(path, bytes, showErrors, tr("Load project error")))
        return nullptr;
    return loadFromData(bytes, documentType, showErrors);
}

ZeNode *ZeNode::createFromDocument(ZeNode *factory, const QDomDocument &document)
{
    return createNodeFromElement(rootNodeElement(document), nullptr, factory);
}

ZeNode *ZeNode::createFromData(ZeNode *factory, const QByteArray &data, const QString &documentType,
                               bool showErrors)
{
    QDomDocument doc;
    if (!parseDocument(data, documentType, doc)) {
        if (showErrors)
            showLoadError(tr("Load document error"));
        return nullptr;
    }
    return createFromDocument(factory, doc);
}

ZeNode *ZeNode::createFromFile(ZeNode *factory, const QString &path, const QString &documentType,
                               bool showErrors)
{
    QByteArray bytes;
    if (!readDocumentForLoader(path, bytes, showErrors, tr("Load document error")))
        return nullptr;
    return createFromData(factory, bytes, documentType, showErrors);
}

bool ZeNode::replaceContent(const QDomDocument &document)
{
    ZeNode *temp = createTreeFromDocument(document, nullptr);
    if (!temp)
        return false;
    deleteChildren(QString());
    const QList<ZeNode *> taken = temp->m_children;
    temp->m_children.clear();
    // Appended, so that a child a creation order left in place stays listed.
    m_children.append(taken);
    for (ZeNode *child : taken)
        child->setParentNode(this);
    temp->setParent(nullptr);
    temp->setOwnsChildren(false);
    temp->release();
    return true;
}

bool ZeNode::restoreFromDocument(const QDomDocument &document)
{
    const QDomElement element = rootNodeElement(document);
    const QDomElement props = element.firstChildElement(kProperties);
    if (props.isNull() || props.attribute(QStringLiteral("className")) != typeName())
        return false;
    return readFromElement(element, false);
}

bool ZeNode::restoreFromFile(const QString &path, const QString &documentType)
{
    QByteArray bytes;
    if (readDocumentFile(path, bytes) != FileRead::Ok)
        return false;
    QDomDocument doc;
    if (!parseDocument(bytes, documentType, doc))
        return false;
    return replaceContent(doc);
}

// ---------------------------------------------------------------- tree operations

ZeNode *ZeNode::clone(ZeNode *parent)
{
    ZeNode *copy = createNodeFromElement(toElementInOwnDocument(), parent, nullptr);
    if (copy)
        copy->m_clonedFrom = this;
    return copy;
}

bool ZeNode::isEqualTo(ZeNode *other)
{
    if (!other)
        return false;
    if (other == this)
        return true;
    return elementText(toElementInOwnDocument()) == elementText(other->toElementInOwnDocument());
}

bool ZeNode::mergeFrom(ZeNode *other)
{
    if (!other)
        return false;
    const QList<ZeNode *> list = other->children();
    for (ZeNode *theirs : list) {
        if (findChildByIndex(theirs->index()))
            continue;
        ZeNode *node = createNodeForClass(theirs->typeName());
        if (!node)
            return false;
        node->readFromElement(theirs->toElementInOwnDocument(), false);
        addChild(node);
    }
    return true;
}
