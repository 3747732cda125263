#pragma once
// One open session's parameters as Name/Value rows, and the way into the session parameters
// sheet (the button, a double-click on the list or on the view).

#include "app/DisplayDataView.h"

#include <QPoint>

class CExtendedMFCListCtrl;
class CTsxDoc;
class QPushButton;

class CTsxSessionView : public CDisplayDataView
{
    Q_OBJECT
public:
    enum : int { IDD = 316, IDC_LIST = 1002, IDC_EDIT_PARAMETERS = 1292 };
    static constexpr int kButtonHeight = 26;
    static constexpr int kTooltipMs = 5000;

    explicit CTsxSessionView(QWidget *parent = nullptr);

    // CDisplayDataView.
    unsigned GetFormId() const override { return IDD; }
    void OnInitialUpdate() override;
    void SetCurrentSession(CRecSession *session) override;
    void Refresh(int hint) override;
    void OnUpdate(const void *sender, ViewHint hint, const ViewHintPayload &payload) override;
    QString GetSessionVersion() const override;
    int LayoutControls(int cx, int cy, int x0, int y0, int *width) override;
    void OnDraw(QPainter *painter) override;
    void OnBeginPrinting(QPainter &painter, CPrintInfo *info) override;
    unsigned GetPrintPageCount() override;

    // The session parameters sheet of the shown session, through the document.
    void EditSessionParameters();
    void OnEditParameters() { EditSessionParameters(); }
    void OnListDblClk() { EditSessionParameters(); }
    void ShowContextMenuAt(const QPoint &point);

    CExtendedMFCListCtrl *List() const { return m_list; }
    QPushButton *EditButton() const { return m_button; }

protected:
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    CTsxDoc *m_pTsxDoc = nullptr;
    CExtendedMFCListCtrl *m_list;
    QPushButton *m_button;
};
