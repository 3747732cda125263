#pragma once
// The base of every right-hand data view of the main frame: a form with a bold title, the key
// of the object it shows and the hand-over of that object, a layout that the view does itself
// with scroll bars when the form does not fit, printing with a page header, and Edit > Copy.

#include "app/PrintInfo.h"
#include "comm/ViewHint.h"
#include "util/PrintPageLayout.h"

#include <QFont>
#include <QIcon>
#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class CListCtrl;
class CRecSession;
class IDisplayDocument;
class QLabel;
class QPagedPaintDevice;
class QPainter;
class QPaintDevice;
class QPrinter;
class QScrollBar;
struct ViewState;

class CDisplayDataView : public QWidget
{
    Q_OBJECT
public:
    enum : int { IDC_TITLE = 1007 };
    static constexpr int kNoKey = 9999;

    explicit CDisplayDataView(int formId = 128, QWidget *parent = nullptr);
    ~CDisplayDataView() override;

    // The document the frame gives the view, taken by OnInitialUpdate.
    void SetViewDocument(IDisplayDocument *doc) { m_pViewDocument = doc; }

    // Own operations, in the order the views override them.
    virtual unsigned GetFormId() const { return 128; }
    virtual bool SelectSession(int key, int hint);
    virtual void RecalcLayout();
    virtual bool IsPrinting() const { return m_bPrinting; }
    virtual void CopyToClipboard();
    virtual QString GetSessionVersion() const { return QString(); }
    virtual void ResetSelection() { m_nCurrentKey = kNoKey; }
    virtual void SetDocument(IDisplayDocument *doc);
    virtual bool UpdateScrollSizes(int width, int height);
    // Places the controls for a client area of cx x cy scrolled to (x0, y0) (both 0 or negative);
    // may raise *width to what the controls need; returns the content's bottom in client
    // coordinates.
    virtual int LayoutControls(int cx, int cy, int x0, int y0, int *width) { return 0; }
    virtual unsigned CalcPageCount(CPrintInfo *info);
    virtual int SetPrintPageRect(int pageWidth, int pageHeight, int lineHeight);
    virtual unsigned GetPrintPageCount() { return 1; }
    virtual int GetPrintReservedRows() const { return 1; }
    virtual unsigned GetPageCount() const { return m_nPageCount; }
    virtual void Refresh(int hint) {}
    virtual void RequestRefresh(int hint) { Refresh(hint); }
    // Sizes one list of the form and moves the layout cursor (x, y) below it.
    virtual void PlaceListCtrl(CListCtrl *list, int width, int bottom, int *x, int *y, bool fill, int *maxWidth,
                               bool limit, int maxHeight, bool fixed, int fixedHeight);
    virtual void SetCurrentSession(CRecSession *session) { m_pCurrentSession = session; }

    // Print set-up of the view's lists, once the page rectangle and line height are known and
    // before the pages are counted.
    virtual void PreparePrintLists(QPainter &painter, CPrintInfo *info) {}

    // A hint of the document; the views that show its objects override it, the others repaint.
    virtual void OnUpdate(const void *sender, ViewHint hint, const ViewHintPayload &payload) { update(); }

    // The frame's timer tick while this view is shown; the views that poll override it.
    virtual void OnPollTimer() {}
    // The views that show an instrument rather than a session take it by its id.
    virtual bool AttachInstrument(int instrumentId)
    {
        m_nInstrumentId = instrumentId;
        return true;
    }
    int AttachedInstrument() const { return m_nInstrumentId; }
    // True while the view records live values to the PC (leaving it then loses data).
    virtual bool IsRecordingToPc() const { return false; }
    // The Word report's chart picture of a session, rc's size, into a temporary bitmap file
    // whose path goes into the session; false when the view draws none or it was not written.
    virtual bool RenderReportGraph(CRecSession *session, const QRect &rc) { return false; }

    // The frame's zoom commands 163-168 reach the shown view as types 0-5 (zoom tool, previous,
    // zoom in, zoom out, zoom all, zoom to); a view that zooms overrides all three.
    virtual bool CanZoomCommand(int type) const { return false; }
    virtual bool IsZoomToolOn() const { return false; }
    virtual void OnZoomCommand(int type) {}
    // A row of the view's list is selected (the recorded-sessions view's download command).
    virtual bool HasSelectedRow() const { return false; }

    // The frame offers each command of its menus, toolbar and keys to the shown view before the
    // document, itself and the application: a view that handles the id says so, and OnCommand
    // runs it. The base prints (57607, 57608) and previews (57609).
    virtual bool HandlesCommand(int id) const;
    virtual void OnCommand(int id);
    // Asked in the same order for a command's enabled state: a view that decides it answers;
    // none leaves it to the frame's rules.
    virtual std::optional<bool> CommandEnabled(int id) const { return std::nullopt; }

    // The navigation history keeps a view's display state with each step: SaveViewState writes
    // it and returns true when the view has one; RestoreViewState puts it back.
    virtual bool SaveViewState(ViewState *state) { return false; }
    virtual void RestoreViewState(const ViewState *state) {}
    // A session shown again from the history, with the state saved then (null: none saved).
    virtual bool SelectSessionWithState(int key, const ViewState *state)
    {
        const bool shown = SelectSession(key, 0);
        if (state)
            RestoreViewState(state);
        return shown;
    }

    // Framework steps.
    virtual void OnInitialUpdate();
    virtual void OnDraw(QPainter *painter);
    virtual void DoDataExchange(bool saveAndValidate);
    virtual void OnBeginPrinting(QPainter &painter, CPrintInfo *info);
    virtual void OnPrint(QPainter &painter, CPrintInfo *info);
    virtual void OnEndPrinting(QPainter &painter, CPrintInfo *info);
    // WM_SIZE: cx x cy is the client area.
    void OnSize(int type, int cx, int cy);
    // The caption as the client width lets it show.
    void FitTitle(int clientWidth);

    // File > Print (57607, 57608) and print preview (57609).
    void OnFilePrint();
    void OnFilePrintPreview();

    // Runs a whole print job on a device: begin, every page (newPage between them), end.
    // Returns the number of pages printed.
    int PrintTo(QPaintDevice &device, const std::function<bool()> &newPage);
    int PrintTo(QPagedPaintDevice &device);

    // The controls' parent: the client area without the scroll bars.
    QWidget *Form() const { return m_form; }
    QLabel *TitleCtrl() const { return m_titleCtrl; }
    QScrollBar *HorizontalBar() const { return m_hBar; }
    QScrollBar *VerticalBar() const { return m_vBar; }
    QSize ClientSize() const;
    void SetTitleText(const QString &text);

    bool IsInitialised() const { return m_bInitialised; }
    IDisplayDocument *Document() const { return m_pDoc; }
    QWidget *MainWindow() const { return m_pMainWnd; }
    int CurrentKey() const { return m_nCurrentKey; }
    CRecSession *CurrentSession() const { return m_pCurrentSession; }
    const PrintRect &PageRect() const { return m_rcPage; }
    int HeaderHeight() const { return m_nHeaderHeight; }
    double PrintScale() const { return m_dPrintScale; }
    double ListPrintScale() const { return m_dListPrintScale; }
    int LineHeight() const { return m_nLineHeight; }
    int PrintCharWidth() const { return m_nPrintCharWidth; }
    int ScreenCharWidth() const { return m_nScreenCharWidth; }
    unsigned CurrentPage() const { return m_nCurPage; }
    const QFont &PrintFont() const { return m_printFont; }

protected:
    void resizeEvent(QResizeEvent *event) override;

    bool m_bInitialised = false;
    IDisplayDocument *m_pDoc = nullptr;
    QWidget *m_pMainWnd = nullptr;
    QString m_strTitle;
    QLabel *m_titleCtrl = nullptr;
    QFont m_titleFont;
    int m_nCurrentKey = kNoKey;
    CRecSession *m_pCurrentSession = nullptr;
    bool m_bDrawing = false;
    QList<QIcon> m_icons;
    PrintRect m_rcPage;
    int m_nHeaderHeight = 0;
    double m_dPrintScale = 1.0;
    int m_nLineHeight = 0;
    int m_nPrintCharWidth = 0;
    int m_nScreenCharWidth = 0;
    double m_dListPrintScale = 1.0;
    QFont m_printFont;
    bool m_bHasOldFont = false;
    QFont m_oldFont;
    unsigned m_nCurPage = 0;
    unsigned m_nPageCount = 1;
    bool m_bPrinting = false;
    int m_nInstrumentId = 0;

private:
    void ApplyScrollBars(bool horizontal, bool vertical, int width, int height);

    int m_formId;
    IDisplayDocument *m_pViewDocument = nullptr;
    QWidget *m_form;
    QScrollBar *m_hBar;
    QScrollBar *m_vBar;
    bool m_inSize = false;
};

// Column titles of the cursor and statistics tables (kinds 0 to 11; empty for any other).
void GetCursorColumnTitle(QString &out, int columnKind);
// The width of all columns plus 4/3 of a vertical scroll bar; 0 without columns.
void GetListCtrlTotalWidth(const CListCtrl *list, int *out);
// The bitmap ids of an owner-drawn button of the views; false for any other button.
bool GetBitmapButtonIds(unsigned buttonId, unsigned *normal, unsigned *selected, unsigned *focus, unsigned *disabled);
