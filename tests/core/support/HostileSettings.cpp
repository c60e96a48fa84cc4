#include "core/support/HostileSettings.h"

#include <QDataStream>
#include <QDateTime>
#include <QTimeZone>
#include <QVariant>

namespace {

// A variant's bytes as a value's text: each byte escaped.
QByteArray variantText(const char *kind, const QByteArray &bytes)
{
    QByteArray text = QByteArray("@") + kind + "(";
    for (const char c : bytes)
        text += "\\x" + QByteArray::number(uchar(c), 16);
    return text + ")";
}

QByteArray be32(quint32 n)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << n;
    return bytes;
}

} // namespace

std::vector<std::pair<const char *, QByteArray>> hostileSettingsValues(const QString &fifo)
{
    const QByteArray huge = be32(0x7fffffff);
    QByteArray deep;
    for (int level = 0; level < 40; ++level)
        deep += be32(QMetaType::QVariantList) + be32(1);
    QByteArray zone;
    {
        QDataStream out(&zone, QIODevice::WriteOnly);
        out.setVersion(QDataStream::Qt_5_6);
        out << QVariant(QDateTime(QDate(2024, 1, 1), QTime(1, 2), QTimeZone("UTC+01:00")));
    }
    // The zone's name, swapped for a way from Qt's zone folder to the FIFO.
    const auto streamedText = [](const QString &text) {
        QByteArray bytes;
        QDataStream out(&bytes, QIODevice::WriteOnly);
        out << text;
        return bytes;
    };
    zone.replace(streamedText(QStringLiteral("UTC+01:00")), streamedText("../../../../../../.." + fifo));
    // A time told in none of Qt's ways: Qt reads it as one in a zone without
    // a name, and its writer dies of that.
    QByteArray noWay;
    {
        QDataStream out(&noWay, QIODevice::WriteOnly);
        out.setVersion(QDataStream::Qt_5_6);
        out << QVariant(QDateTime(QDate(2024, 1, 1), QTime(1, 2), Qt::UTC));
    }
    noWay[noWay.size() - 1] = char(0xff);
    return {
        {"a time told in no known way", variantText("DateTime", noWay)},
        {"a list of texts", variantText("Variant", be32(QMetaType::QStringList) + huge)},
        {"a list", variantText("Variant", be32(QMetaType::QVariantList) + huge)},
        {"a list in a map", variantText("Variant", be32(QMetaType::QVariantMap) + be32(1) + be32(0)
                                                       + be32(QMetaType::QVariantList) + huge)},
        {"a list below lists", variantText("Variant", deep + be32(QMetaType::QVariantList) + huge)},
        {"a polygon by name",
         variantText("Variant", be32(127) + be32(9) + QByteArray("QPolygonF") + huge)},
        {"a time in a zone", variantText("DateTime", zone)},
    };
}

