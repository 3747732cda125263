#pragma once
// What the waveform and harmonics views share: a stored session's waveform captures listed with
// their time and per-channel THD and RMS, the selected capture, its harmonics, the value grid
// of its graph, and letting go of the session when the document closes it.

#include "app/DisplayDataView.h"
#include "views/GraphObject.h"
#include "views/WaveformGraph.h"

#include <QImage>
#include <QPoint>

class CExtendedMFCListCtrl;
class CListCtrl;
class CRecSession;
class CWaveformData;

class CCaptureListView : public CDisplayDataView
{
    Q_OBJECT
public:
    enum : int { IDC_CAPTURES = 1260 };

    CCaptureListView(int formId, QWidget *parent);
    ~CCaptureListView() override;

    void SetCurrentSession(CRecSession *session) override;
    QString GetSessionVersion() const override;
    unsigned GetPrintPageCount() override;
    void PreparePrintLists(QPainter &painter, CPrintInfo *info) override;
    // Hint 8: the closed session is let go before the next paint.
    void OnUpdate(const void *sender, ViewHint hint, const ViewHintPayload &payload) override;
    void OnInitialUpdate() override;
    // Screen: the client. Printer: the capture list, then on page 1 the graph below it.
    void OnDraw(QPainter *painter) override;

    virtual void SetTitle() = 0;
    // Rebuilds the capture list from the session.
    void FillCaptureList();
    // Harmonic h of channel k of the selected capture in the current value mode (see
    // CHarmonicRows::Value), from the last transform.
    double GetHarmonicValue(int channel, int harmonic) const;
    // Selects capture i of the session (the list's selection follows).
    void SelectCapture(int index);

    // The client as the screen shows it, for tests and the screenshot tool.
    QImage RenderClient();

    CExtendedMFCListCtrl *CaptureList() const { return m_lstCaptures; }
    CRecSession *ShownSession() const { return m_pSession; }
    CWaveformData *SelectedCapture() const { return m_pCapture; }
    int SelectedCaptureIndex() const { return m_nCapture; }
    const GraphRect &GraphArea() const { return m_rcGraph; }
    const GraphRect &PlotArea() const { return m_rcPlot; }
    const CHarmonicRows &Harmonics() const { return m_rows; }
    int ValueMode() const { return m_nValueMode; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    // Paints the client (screen) or the graph below the printed list (printer).
    virtual void PaintGraph(QPainter &painter) = 0;
    virtual void OnMouseMove(QPoint) {}
    // Whether the printout has the graph under the list.
    virtual bool PrintsGraph() const { return true; }

    // Lets go of the session when the document no longer holds it; true when it did.
    bool DropClosedSession();
    void PaintClient(QPainter &painter);
    // The capture list's place and the graph area: returns the list's bottom.
    int PlaceCaptureList(int cx, int cy, int listTop);

    // Transforms every usable channel of the selected capture; sets m_dMaxHarmonic and
    // m_dModeFactor (a pure DC capture gets a unit scale rather than a zero one).
    void ComputeHarmonics();
    // w x h of the "Hg" cell in the painter's font.
    QSize CharCell(QPainter &painter) const;
    // The value grid of one side of the plot; mode 0 draws ticks, the other modes lines
    // across. Returns the width of the last label.
    int DrawValueGrid(QPainter &painter, int side, double minValue, double pixelsPerUnit, int displayMode,
                      int tickWidth, int labelGap);
    // The units (or "%") left of the plot, from x, the first on the plot's middle.
    void DrawUnitTitles(QPainter &painter, int x);
    void DrawSunkenEdge(QPainter &painter, const GraphRect &r);
    void DrawTextAt(QPainter &painter, int x, int y, const QString &text);
    void DrawCentred(QPainter &painter, const GraphRect &r, const QString &text, bool whiteBackground);
    // The capture's date and time, from its whole seconds plus the whole seconds of its fraction.
    QString CaptionText() const;
    bool CaptureDrawable() const;
    bool AllChannelsTooLow() const;
    static void FitColumnsToTexts(CListCtrl *list);

    CExtendedMFCListCtrl *m_lstCaptures = nullptr;
    GraphRect m_rcGraph;
    GraphRect m_rcPlot;
    bool m_bZeroLineDrawn = false;
    int m_nCapture = 0;
    CWaveformData *m_pCapture = nullptr;
    CRecSession *m_pSession = nullptr;
    int m_nSessionId = 0;
    CHarmonicRows m_rows;
    int m_nHarmonicCount = 0;
    double m_dModeFactor = 1.0;
    double m_dMaxHarmonic = 0.0;
    double m_dPixelsPerUnit = 1.0;
    int m_nValueMode = 0;
    int m_nLeftQuantity = 2;
    int m_nRightQuantity = 4;
    bool m_bPainting = false;

private:
    void BuildCaptureColumns();
};
