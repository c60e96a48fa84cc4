#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QDomDocument>
#include <QDomElement>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>

#include "core/ZeNodeBase.h"
#include "core/ZeObject.h"

class ZeNode;

// The application's class factory: a new node for a class name, or null.
// The caller owns the result.
using ZeNodeFactory = std::function<ZeNode *(const QString &className)>;

// Installs the process-wide factory (an empty function removes it).
void setNodeFactory(ZeNodeFactory factory);
// Asks the installed factory; null when none is installed or it knows no such class.
ZeNode *createNodeForClass(const QString &className);

// Base of every persistent object: named properties, its children in order
// and a guarded pointer to its parent. Qt's parent-child tree is not used
// between nodes; a parent that owns its children releases those it removes,
// and the destructor leaves the children alone (owners delete them first).
class ZeNode : public QObject, public ZeObject, public ZeNodeBase
{
    Q_OBJECT

public:
    // The parent pointer is set, but the node is not added to the parent's children.
    explicit ZeNode(const QString &className, QObject *parentNode = nullptr, ZeObject *ownerObject = nullptr);
    ~ZeNode() override;

    // Process-wide tagging of node elements.
    static void setNodeTagName(const QString &tagName);
    static QString nodeTagName();
    static void setUseClassNameAsTag(bool on);
    static bool useClassNameAsTag();

    // Documents read from files or bytes larger than this, nested deeper
    // than maxDocumentDepth elements or with an element of more than
    // maxElementAttributes attributes, count as unreadable. Our largest
    // element is a spectrum tool of 1024 partials: 2066 attributes.
    static constexpr qint64 maxDocumentSize = 16 * 1024 * 1024;
    static constexpr int maxDocumentDepth = 256;
    static constexpr int maxElementAttributes = 4096;

    // Reading documents
    static QDomElement rootNodeElement(const QDomDocument &document);
    static bool isNodeElement(const QDomElement &element);
    static ZeNode *createNodeFromElement(const QDomElement &element, ZeNode *parent, ZeNode *factory);
    static ZeNode *createTreeFromDocument(const QDomDocument &document, ZeNode *parent);
    static ZeNode *loadFromData(const QByteArray &data, const QString &documentType, bool showErrors);
    static ZeNode *loadFromFile(const QString &path, const QString &documentType, bool showErrors);
    // Parses document bytes within the limits above (and within maxSize
    // bytes, when that is smaller), in time linear in their size; false for
    // anything that is not a well-formed, bounded UTF-8 document. Every
    // document read from outside comes through here.
    static bool parseDocument(const QByteArray &data, const QString &documentType, QDomDocument &document,
                              qint64 maxSize = maxDocumentSize, bool namespaceProcessing = false);

    // The one primitive under all attribute writers.
    static void writeAttribute(QDomDocument document, QDomElement &element, const QString &name,
                               const QString &text);
    // Text forms of numbers used in node documents.
    static QString doubleToText(double value, int precision = 0);
    static double textToDouble(const QString &text, bool *ok = nullptr);

    // ZeNodeBase
    void setSelected(bool selected) override;
    bool writeProperties(QDomElement &nodeElement, QDomElement &propertiesElement) override;
    void writeInt64Attribute(QDomElement &element, const QString &name, qint64 value) const override;
    void writeIntAttribute(QDomElement &element, const QString &name, int value) const override;
    void writeDoubleAttribute(QDomElement &element, const QString &name, double value,
                              int precision = 0) const override;
    void writeStringAttribute(QDomElement &element, const QString &name, const QString &value) const override;
    bool readProperties(const QDomElement &nodeElement, const QDomElement &propertiesElement) override;
    qint64 readInt64Attribute(const QDomElement &element, const QString &name, qint64 defaultValue) const override;
    int readIntAttribute(const QDomElement &element, const QString &name, int defaultValue) const override;
    double readDoubleAttribute(const QDomElement &element, const QString &name, double defaultValue) const override;
    QString readStringAttribute(const QDomElement &element, const QString &name,
                                const QString &defaultValue) const override;
    QDomDocument createDocument(const QString &documentType) override;
    QDomDocument document() override;

    virtual void setSelectedRecursive(bool selected);
    virtual void setCreationDate(const QDateTime &date);
    virtual void setCreationDateRecursive(const QDateTime &date);
    virtual QDateTime creationDate() const;
    virtual QStringList childOwners() const;
    virtual QStringList allOwners() const;
    virtual void setOwnerObjectRecursive(ZeObject *ownerObject);

    virtual QDomElement toElement(QDomDocument document);
    virtual QDomElement toElementInOwnDocument();
    virtual bool readFromElement(const QDomElement &element, bool keepChildren);
    virtual void loadCompleted();
    virtual ZeNode *createFromDocument(ZeNode *factory, const QDomDocument &document);
    virtual bool replaceContent(const QDomDocument &document);
    virtual bool restoreFromDocument(const QDomDocument &document);
    virtual bool saveToFile(const QString &path, const QString &documentType);
    // Why the last saveToFile failed (empty after a save that succeeded);
    // a failed write is told as saveBytes tells it, a phrase.
    QString saveError() const { return m_saveError; }
    virtual ZeNode *createFromData(ZeNode *factory, const QByteArray &data, const QString &documentType,
                                   bool showErrors);
    virtual ZeNode *createFromFile(ZeNode *factory, const QString &path, const QString &documentType,
                                   bool showErrors);
    virtual bool restoreFromFile(const QString &path, const QString &documentType);
    virtual void writeUInt64Attribute(QDomElement &element, const QString &name, quint64 value) const;
    virtual quint64 readUInt64Attribute(const QDomElement &element, const QString &name,
                                        quint64 defaultValue) const;

    virtual bool ownsChildren() const;
    virtual void setOwnsChildren(bool owns);
    virtual int childCount() const;
    virtual int descendantCount() const;
    virtual int childCountOfClass(const QString &className) const;
    virtual void addChild(ZeNode *child);
    virtual void insertChild(ZeNode *child, ZeNode *before);
    virtual void deleteChild(ZeNode *child);
    virtual void removeChild(ZeNode *child);
    virtual void aboutToRemoveChild(ZeNode *child);
    virtual void deleteChildren(const QString &className);
    virtual bool isEqualTo(ZeNode *other);
    virtual bool mergeFrom(ZeNode *other);
    virtual ZeNode *clone(ZeNode *parent);
    virtual ZeNode *clonedFrom() const;
    virtual void setParentNode(QObject *parent);
    virtual ZeNode *parentNode() const;
    virtual ZeNode *rootNode();
    virtual ZeNode *findAncestor(const QString &className) const;
    virtual ZeNode *findChildByClassName(const QString &className) const;
    virtual ZeNode *findChildByName(const QString &name) const;
    virtual ZeNode *findChildByOwner(const QString &owner) const;
    virtual ZeNode *findChildByIndex(int index) const;
    virtual QList<ZeNode *> children() const;
    virtual QList<ZeNode *> findChildren(const QString &className, bool recursive) const;
    virtual QList<ZeNode *> findChildrenOfType(const QString &className) const;
    virtual QString rootName();
    virtual QString rootOwner();
    // A non-empty list fixes which children are built (and deleted) and in
    // which order; empty here.
    virtual QStringList childCreationOrder(bool forCreation) const;
    virtual QStringList childNames(const QString &className) const;
    // Builds a child when this node serves as the factory; the base builds none.
    virtual ZeNode *createChild(const QDomElement &element, const QString &className);

    // The class name of a node is its ZeObject type name.
    QString className() const { return typeName(); }

signals:
    void selectionChanged();

private:
    void detachChild(ZeNode *child, bool withSubtree);

    QList<ZeNode *> m_children;
    QDateTime m_creationDate;
    QPointer<QObject> m_parent;
    QPointer<ZeNode> m_clonedFrom;
    QString m_saveError;
    bool m_ownsChildren = true;
};
