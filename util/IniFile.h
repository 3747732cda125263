#pragma once
// Settings files in Qt's INI layout ([group] lines, key=value lines with Qt's escapes), read and
// written as plain text. The profiles and the device list are outside input (the suite and the
// identification tool write them too): a value in a form that Qt would hand to its variant
// stream decoder ("@Variant(...)", "@DateTime(...)") can describe anything, nested without
// end, so it is never decoded: it reads as absent, with a warning, and its line is written back
// as it stood. Every other value reads as Qt's own reader gives it (strings, lists, "@@",
// "@String", "@ByteArray", "@Rect", "@Size", "@Point", "@Invalid()").
//
// Lines that are not changed are written back byte for byte; a changed value is written the way
// Qt writes it, so older copies of the program and the suite read it as before. A file that is
// there but was not read (too large, unreadable) is never written over.

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

class CIniFile
{
public:
    // Far beyond any real list or profile; a larger file is not read.
    static constexpr qint64 kMaxFileBytes = 4 * 1024 * 1024;

    // false when the file is missing, unreadable or larger than maxBytes (the contents are then
    // empty; in the last two cases Save() refuses to replace the file).
    bool Load(const QString &path, qint64 maxBytes = kMaxFileBytes);
    // Writes the whole file through a temporary that replaces it; false when that failed, or
    // when the file on disk was left unread by Load().
    bool Save(const QString &path) const;
    // The file was there but not read: it must stay as it is.
    bool IsLeftUnread() const { return m_leftUnread; }

    bool HasGroup(const QString &group) const;
    QStringList Groups() const;
    // The keys of a group that read as a value (not those below it), sorted, once each.
    QStringList Keys(const QString &group) const;
    // Each key of a group that reads as a value (as Keys() gives them) with the value it reads
    // as, in the file's order, in one pass over the group's lines: a long list is read
    // without a lookup or a sort per entry.
    template <typename Visit>
    void ForEachValue(const QString &group, Visit visit) const
    {
        const QList<qsizetype> places = m_byName.value(group);
        for (qsizetype k = 0; k < places.size(); ++k) {
            const Group &g = m_groups.at(places[k]);
            for (qsizetype i = 0; i < g.lines.size(); ++i) {
                const Line &line = g.lines.at(i);
                if (line.key.isEmpty() || line.key.contains(u'/') || g.keys.value(line.key) != i)
                    continue;
                // The last line of a key wins, in a later group of the name too.
                bool later = false;
                for (qsizetype m = k + 1; m < places.size() && !later; ++m)
                    later = m_groups.at(places[m]).keys.contains(line.key);
                if (!later)
                    visit(line.key, line.value);
            }
        }
    }
    // The key is there with a value that was read (which may still be Qt's invalid form).
    bool HasValue(const QString &group, const QString &key) const { return FindLine(group, key) != nullptr; }
    // The value as Qt's reader gives it; invalid when the key is absent or its value refused.
    QVariant Variant(const QString &group, const QString &key) const;
    // The value's text; a null string when the key is absent or its value refused.
    QString Value(const QString &group, const QString &key) const;

    // false when the key held that value already (its line is then left as it was).
    bool SetValue(const QString &group, const QString &key, const QString &value);
    bool SetBytes(const QString &group, const QString &key, const QByteArray &value);
    // false when there was no such key.
    bool RemoveValue(const QString &group, const QString &key);
    // Removes these keys of the group in one pass; returns how many lines went.
    qsizetype RemoveValues(const QString &group, const QSet<QString> &keys);
    void RemoveGroup(const QString &group);
    // Removes every group whose name the test picks, in one pass.
    template <typename Pick>
    void RemoveGroupsIf(Pick pick)
    {
        m_groups.removeIf([&pick](const Group &g) { return !g.name.isEmpty() && pick(g.name); });
        IndexGroups();
    }

    // The single codecs, public for the tests that hold them against Qt's own.
    static QVariant DecodeValue(QByteArrayView raw, bool &refused);
    static QByteArray EncodeValue(const QString &value);
    static QByteArray EncodeBytes(const QByteArray &value);
    static QString DecodeKey(QByteArrayView raw);
    static QByteArray EncodeKey(const QString &key);

private:
    struct Line
    {
        QByteArray raw; // as in the file, with its line end; empty for a line made here
        QString key;    // empty: not a value (comment, blank, refused value)
        QVariant value;
    };
    struct Group
    {
        QString name;      // empty: the lines before the first group
        QByteArray header; // the group line as in the file; empty for a group made here
        QList<Line> lines;
        QHash<QString, qsizetype> keys; // each key's last line among lines
    };
    Group *FindLast(const QString &group);
    // A copy shares its lists with the file it was made from until either changes them: the
    // writable lookups go through the lists' own writable access, which unshares them first.
    Line *FindLine(const QString &group, const QString &key);
    const Line *FindLine(const QString &group, const QString &key) const;
    bool FindLineAt(const QString &group, const QString &key, qsizetype &groupAt, qsizetype &lineAt) const;
    bool Set(const QString &group, const QString &key, const QVariant &value, const QByteArray &encoded);
    void Parse(const QByteArray &data, const QString &path);
    // The indexes are kept with every change, so that a lookup costs the same in a file of a
    // hundred thousand groups or keys as in one of ten: the readers of the lists ask per entry.
    static void IndexKeys(Group &group);
    void IndexGroups();

    QList<Group> m_groups;
    QHash<QString, QList<qsizetype>> m_byName; // each group name's places in m_groups, in order
    bool m_leftUnread = false;
};
