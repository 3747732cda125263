#include "data/TrackedRecordset.h"

CTrackedRecordset::CTrackedRecordset(CDaoDatabase *database) : CDaoRecordset(database) {}

CTrackedRecordset::~CTrackedRecordset() = default;

void CTrackedRecordset::AddNew()
{
    CDaoRecordset::AddNew();
    m_dirty = true;
    m_needsRequery = true;
}

void CTrackedRecordset::Edit()
{
    CDaoRecordset::Edit();
    m_dirty = true;
}

void CTrackedRecordset::Update()
{
    if (!m_dirty)
        return;
    CDaoRecordset::Update();
    m_dirty = false;
}

void CTrackedRecordset::Delete()
{
    CDaoRecordset::Delete();
    m_dirty = true;
    m_needsRequery = true;
}

void CTrackedRecordset::Requery()
{
    if (!m_needsRequery)
        return;
    CDaoRecordset::Requery();
    m_needsRequery = false;
}
