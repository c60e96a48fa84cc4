#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>

// The settings file's text: Qt's INI format (QSettings::IniFormat), read and
// written here as Qt reads and writes it, so that every file an earlier
// version wrote reads the same and every file written here reads the same
// in Qt. Keys are full names ("section/key"), values what Qt makes of their
// text (a string, a list, "@Size(...)", "@ByteArray(...)", "@Variant(...)").
//
// Where Qt's reader would take more memory than the text holds (a variant
// claiming a list of millions of entries), or could open a file it names,
// the value is not decoded: it reads as absent and is written back as it
// stood. A UTF-8 byte-order mark is taken off (Qt reads the line it begins
// as damage) and makes the values UTF-8, as in Qt.
class ZeIniText
{
public:
    struct Value
    {
        QVariant value;
        // The text of a value not decoded (see above), written back as it
        // was: one entry, or the items of a list.
        QStringList kept;
        bool keptList = false;
    };
    using Map = QMap<QString, Value>;

    // Reads text into map, every section (Qt reads a section only when a
    // key of it is asked for, and all of them before any write), a later
    // line of a key taking its place. False when a line is no setting
    // (Qt's FormatError); what could be read is in map all the same.
    static bool read(const QByteArray &text, Map *map);
    // The text Qt writes for map: its sections and their keys in the order
    // of their names, [General] (the keys without a section) first.
    static QByteArray write(const Map &map);

    // Qt's store names a key without doubled, leading or trailing slashes.
    static QString normalizedKey(const QString &key);
};
