#pragma once
// "PortScout.ini" as plain text: [group] lines and key=value lines, read and written without
// any variant decoding. The file is written by another program and so is outside input: a
// value in the "@Variant(...)" form would make a variant decoder build whatever it describes
// (a 20 GB array, say), so such a line is passed over with a warning and never decoded. Lines
// this class does not understand are kept as they are when the file is written back.

#include <QList>
#include <QString>
#include <QStringList>

class CDeviceListFile
{
public:
    // Far beyond any real list; a larger file is not read.
    static constexpr qint64 kMaxFileBytes = 4 * 1024 * 1024;

    // false when the file is missing, unreadable or too large (the contents are then empty).
    bool Load(const QString &path);
    // Writes the whole file through a temporary that replaces it; false when that failed.
    bool Save(const QString &path) const;

    bool HasGroup(const QString &group) const;
    QStringList Groups() const;
    // The value's text; a null string when the key is not there.
    QString Value(const QString &group, const QString &key) const;
    void SetValue(const QString &group, const QString &key, const QString &value);
    void RemoveGroup(const QString &group);

    // The text of a value as it stands after '=' (quotes and backslash escapes undone); sets
    // 'refused' for a value in a variant form.
    static QString DecodeValue(const QString &raw, bool &refused);
    static QString EncodeValue(const QString &value);

private:
    struct Entry
    {
        QString key;   // empty: a line kept as it was (comment, blank, refused value)
        QString value;
        QString raw;
    };
    struct Group
    {
        QString name; // empty: the lines before the first group
        QList<Entry> entries;
    };
    Group *Find(const QString &group);
    const Group *Find(const QString &group) const;

    QList<Group> m_Groups;
};
