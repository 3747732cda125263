#pragma once
// The open sessions: one row per session of the document, with a check box that marks it for
// the reports of several sessions. The marks live in the sessions, so a rebuilt list keeps them.

#include "app/DisplayDataView.h"

#include <QPoint>

#include <vector>

class CCheckListCtrl;
class CTsxDoc;

class CTsxOpenSessionsView : public CDisplayDataView
{
    Q_OBJECT
public:
    enum : int { IDD = 317, IDC_LIST = 1003 };
    static constexpr int kColumnWidth = 125;

    explicit CTsxOpenSessionsView(QWidget *parent = nullptr);

    // CDisplayDataView.
    unsigned GetFormId() const override { return IDD; }
    void OnInitialUpdate() override;
    void Refresh(int hint) override;
    void OnUpdate(const void *sender, ViewHint hint, const ViewHintPayload &payload) override;
    int LayoutControls(int cx, int cy, int x0, int y0, int *width) override;
    void OnDraw(QPainter *painter) override;
    void OnBeginPrinting(QPainter &painter, CPrintInfo *info) override;
    unsigned GetPrintPageCount() override;

    // A row's check box changed.
    void OnListItemChanged(int row);
    void ShowContextMenuAt(const QPoint &point);

    CCheckListCtrl *List() const { return m_list; }
    // The session id each row stands for, in row order.
    const std::vector<int> &RowSessions() const { return m_rowSessions; }

private:
    CTsxDoc *m_pTsxDoc = nullptr;
    CCheckListCtrl *m_list;
    std::vector<int> m_rowSessions;
    bool m_filling = false;
};
