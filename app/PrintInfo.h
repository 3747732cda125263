#pragma once
// The state of one print job, handed to a view's print handlers.

struct CPrintInfo
{
    unsigned m_nCurPage = 1;        // page being prepared or printed, 1-based
    unsigned m_nMinPage = 1;
    unsigned m_nMaxPage = 0xFFFF;   // the last page of the job
    bool m_bPreview = false;
    unsigned m_nNumPreviewPages = 2;

    void SetMaxPage(unsigned n) { m_nMaxPage = n; }
    unsigned GetMaxPage() const { return m_nMaxPage; }
};
