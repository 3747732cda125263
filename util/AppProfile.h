#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class CIniFile;

// The program's settings, kept like a registry profile: <org>/<profile>/<section>/<entry>.
// The own profile is in force by default; the suite's shared profile only between
// UseShared() and UseOwn(). The two are plain switches, not a stack.
class CAppProfile
{
public:
    enum class Which { Own, Shared };

    CAppProfile();
    ~CAppProfile();
    CAppProfile(const CAppProfile &) = delete;
    CAppProfile &operator=(const CAppProfile &) = delete;

    void UseShared() { m_which = Which::Shared; }
    void UseOwn() { m_which = Which::Own; }
    Which Current() const { return m_which; }

    // The edition: shared Settings\DistType, read by ReadDistType() at start (default 1).
    int DistType() const { return m_distType; }
    void SetDistType(int type) { m_distType = type; }
    int ReadDistType();

    QString ProfileName(Which which) const;   // file stem of a profile
    QString FilePath(Which which) const;

    QString GetProfileString(const QString &section, const QString &entry, const QString &def = {}) const;
    int GetProfileInt(const QString &section, const QString &entry, int def) const;
    QByteArray GetProfileBinary(const QString &section, const QString &entry) const;
    bool HasEntry(const QString &section, const QString &entry) const;
    QStringList GetSectionEntries(const QString &section) const;

    bool WriteProfileString(const QString &section, const QString &entry, const QString &value);
    bool WriteProfileInt(const QString &section, const QString &entry, int value);
    bool WriteProfileBinary(const QString &section, const QString &entry, const QByteArray &value);
    bool DeleteEntry(const QString &section, const QString &entry);
    // Deletes a section with every section below it ("A" takes "A/B" too); false when there
    // was none.
    bool DeleteSectionTree(const QString &section);

    // Where the profile files live; empty = the user's configuration folder.
    // Tests point it at a temporary folder.
    void SetRoot(const QString &dir) { m_root = dir; }
    QString Root() const;

    // A profile is read only up to this size; a larger one is left as it is and not written.
    static constexpr qint64 kMaxProfileBytes = 16 * 1024 * 1024;

    // The file of the profile in force as it is on disk (read again only when it changed): a
    // list is read from it once, not entry by entry.
    std::shared_ptr<const CIniFile> Read() const;
    // Reads the file afresh under Qt's lock file, applies edit and writes the file when edit
    // says it changed something; false when it could not be read or written. Many changes
    // made in one edit are one write.
    bool Change(const std::function<bool(CIniFile &)> &edit);

private:
    struct Cache;

    Which m_which = Which::Own;
    int m_distType = 1;
    QString m_root;
    std::unique_ptr<Cache> m_cache;
};

CAppProfile &TsrProfile();

// Brackets reads of shared settings; leaves the own profile in force afterwards.
class SharedProfileScope
{
public:
    SharedProfileScope() { TsrProfile().UseShared(); }
    ~SharedProfileScope() { TsrProfile().UseOwn(); }
    SharedProfileScope(const SharedProfileScope &) = delete;
    SharedProfileScope &operator=(const SharedProfileScope &) = delete;
};
