/*
 * Reads saved synthesiser presets into a tree of nodes and gives access to them. readFile opens a
 * file, limits its size and passes the bytes to readDocument, which checks the class of the
 * container and of its node elements before it builds any node. A refused document therefore
 * leaves *result null, while a preset with an unacceptable sample name is left out without
 * refusing the rest.
 */
#include "app/UlmiSynthPresets.h"

#include <QDomDocument>
#include <QFile>

#include "app/UlmiSynthPreset.h"
#include "core/ZeUtilities.h"

const char *const UlmiSynthPresets::ClassName = "UlmiSynthPresets";

namespace {
const QString kProperties = QStringLiteral("properties");

// The class an element names when it stands for a node; empty otherwise.
QString nodeClass(const QDomElement &element)
{
    const QDomElement props = element.firstChildElement(kProperties);
    return props.isNull() ? QString() : props.attribute(QStringLiteral("className"));
}

bool hasNodeChildren(const QDomElement &element)
{
    for (QDomElement c = element.firstChildElement(); !c.isNull(); c = c.nextSiblingElement())
        if (!nodeClass(c).isEmpty())
            return true;
    return false;
}
} // namespace

UlmiSynthPresets::UlmiSynthPresets() : ZeNode(QString::fromLatin1(ClassName)) {}

QList<UlmiSynthPreset *> UlmiSynthPresets::presets() const
{
    // The type name and the cast must both match; child order is kept.
    QList<UlmiSynthPreset *> list;
    for (ZeNode *child : children())
        if (child->typeName() == QLatin1String(UlmiSynthPreset::ClassName))
            if (auto *p = qobject_cast<UlmiSynthPreset *>(child))
                list.append(p);
    return list;
}

UlmiSynthPreset *UlmiSynthPresets::addPreset(const QString &sampleName)
{
    auto *preset = new UlmiSynthPreset;
    preset->setSampleName(sampleName);
    addChild(preset);
    return preset;
}

UlmiSynthPresets::ReadResult UlmiSynthPresets::readDocument(const QByteArray &bytes, UlmiSynthPresets **result)
{
    *result = nullptr;
    // No bytes count as no document, so an empty file gives Missing and not Unreadable.
    if (bytes.isEmpty())
        return ReadResult::Missing;
    QDomDocument doc;
    if (!ZeNode::parseDocument(bytes, QStringLiteral("ZeDocument"), doc, MaxDocumentSize))
        return ReadResult::Unreadable;
    const QDomElement root = doc.documentElement();
    // The node element is found by what it says it is, not by its tag,
    // which depends on how the writer was tagging.
    QDomElement top;
    for (QDomElement c = root.firstChildElement(); !c.isNull(); c = c.nextSiblingElement()) {
        if (!nodeClass(c).isEmpty()) {
            top = c;
            break;
        }
    }
    if (top.isNull())
        return ReadResult::Unreadable;
    if (nodeClass(top) != QLatin1String(ClassName))
        return ReadResult::Foreign;

    // Elements are collected first and turned into nodes later, so a foreign class found near the
    // end needs no cleanup of presets already built.
    QList<QDomElement> presetElements;
    for (QDomElement c = top.firstChildElement(); !c.isNull(); c = c.nextSiblingElement()) {
        const QString cls = nodeClass(c);
        if (cls.isEmpty())
            continue;
        if (cls != QLatin1String(UlmiSynthPreset::ClassName) || hasNodeChildren(c))
            return ReadResult::Foreign;
        presetElements.append(c);
        // The walk stops at preset 4098, since MaxPresets is 4096 + 1.
        if (presetElements.size() > MaxPresets)
            return ReadResult::Unreadable;
    }

    auto *presets = new UlmiSynthPresets;
    presets->readFromElement(top, false);
    for (const QDomElement &e : presetElements) {
        auto *preset = new UlmiSynthPreset;
        preset->readFromElement(e, false);
        // The name can be judged only after readFromElement has filled the preset. One that fails
        // is released before it joins the container, so the result may be Ok with no presets at
        // all.
        if (!UlmiSynthPreset::isBareFileName(preset->sampleName())) {
            preset->release();
            continue;
        }
        presets->addChild(preset);
    }
    *result = presets;
    return ReadResult::Ok;
}

UlmiSynthPresets::ReadResult UlmiSynthPresets::readFile(const QString &path, UlmiSynthPresets **result)
{
    *result = nullptr;
    QFile file(path);
    switch (openRegularFile(file)) {
    case ZeFileOpen::Opened:
        break;
    case ZeFileOpen::Missing:
        return ReadResult::Missing;
    case ZeFileOpen::NotRegular:
    case ZeFileOpen::Failed:
        return ReadResult::Unreadable;
    }
    // Bounded before anything is read into memory.
    if (file.size() > MaxDocumentSize)
        return ReadResult::Unreadable;
    // One byte above the limit is requested so that a file that grew after the size check shows
    // itself: 4194304 bytes pass, 4194305 do not.
    const QByteArray bytes = file.read(MaxDocumentSize + 1);
    if (bytes.size() > MaxDocumentSize)
        return ReadResult::Unreadable;
    return readDocument(bytes, result);
}
