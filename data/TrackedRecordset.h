#pragma once
#include "data/SessionDatabase.h"

#include <QString>

// A recordset that remembers what it changed: Update writes only after AddNew or Edit, and
// Requery reads again only after AddNew or Delete. The flags change only when the engine took
// the operation: its exceptions pass on first.
class CTrackedRecordset : public CDaoRecordset
{
public:
    explicit CTrackedRecordset(CDaoDatabase *database = nullptr);
    ~CTrackedRecordset() override;

    void AddNew() override;
    void Edit() override;
    void Update() override;
    void Delete() override;
    void Requery() override;
    QString GetDefaultDBName() override { return m_databasePath; }

    void SetDefaultDBName(const QString &path) { m_databasePath = path; }
    bool IsDirty() const { return m_dirty; }
    bool NeedsRequery() const { return m_needsRequery; }

private:
    QString m_databasePath;
    bool m_dirty = false;
    bool m_needsRequery = false;
};
